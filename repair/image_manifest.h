// SPDX-License-Identifier: MIT
// The image directory's SHA256SUMS (the format sha256sum writes: 64 hex
// digits, two characters, the file name): when it is there, an image is
// sent only when it is listed and its content matches.
#ifndef REPAIR_IMAGE_MANIFEST_H
#define REPAIR_IMAGE_MANIFEST_H

#include <stddef.h>

#define MANIFEST_NAME "SHA256SUMS"

// Results of dare_manifest_check.
#define MANIFEST_ABSENT 0     // no SHA256SUMS in the directory: nothing to check
#define MANIFEST_MATCHES 1    // listed, and the content matches
#define MANIFEST_UNREADABLE 2 // SHA256SUMS is there but cannot be read
#define MANIFEST_UNLISTED 3   // the image is not listed
#define MANIFEST_DIFFERS 4    // listed with another digest, or unreadable itself

// Checks the image file name in directory dir ("" for the working
// directory) against dir/SHA256SUMS. On any result but MANIFEST_ABSENT and
// MANIFEST_MATCHES, why (size bytes) says what is wrong in one line
// without a line end.
int dare_manifest_check(const char *dir, const char *name, char *why, size_t size);

#endif
