// SPDX-License-Identifier: MIT
// The image directory's SHA256SUMS, read line by line as `sha256sum -c`
// reads it: when it is there, an image is sent only when it is listed and
// its content matches.
#ifndef REPAIR_IMAGE_MANIFEST_H
#define REPAIR_IMAGE_MANIFEST_H

#include <stddef.h>

#define MANIFEST_NAME "SHA256SUMS"
#define MANIFEST_DIGEST_HEX 64

// Results of dare_manifest_lookup and dare_manifest_check.
#define MANIFEST_ABSENT 0     // no SHA256SUMS in the directory: nothing to check
#define MANIFEST_MATCHES 1    // listed, and the content matches
#define MANIFEST_UNREADABLE 2 // SHA256SUMS is there but cannot be read
#define MANIFEST_UNLISTED 3   // the image is not listed
#define MANIFEST_DIFFERS 4    // listed with another digest, or unreadable itself
#define MANIFEST_MALFORMED 5  // no well-formed line lists it, and some line is not well-formed
#define MANIFEST_CONFLICT 6   // listed twice with different digests
#define MANIFEST_LISTED 7     // dare_manifest_lookup only: listed, content not compared yet

// Looks the image file name up in dir/SHA256SUMS (dir "" for the working
// directory): MANIFEST_LISTED with the listed digest in hex (65 bytes), or
// MANIFEST_ABSENT, or another result with why (size bytes) saying what is
// wrong in one line without a line end.
int dare_manifest_lookup(const char *dir, const char *name, char *hex, char *why, size_t size);

// Compares the image's actual digest (64 hex digits, or "" when the image
// could not be read) with the listed one: MANIFEST_MATCHES, or
// MANIFEST_DIFFERS with why set.
int dare_manifest_compare(const char *name, const char *actual, const char *listed, char *why,
                          size_t size);

// Checks the image file name in directory dir against dir/SHA256SUMS. The
// image's digest is actual when known (64 hex digits), else the file is
// read for it. On any result but MANIFEST_ABSENT and MANIFEST_MATCHES, why
// (size bytes) says what is wrong in one line without a line end.
int dare_manifest_check(const char *dir, const char *name, const char *actual, char *why,
                        size_t size);

#endif
