// SPDX-License-Identifier: MIT
// The image a stage sends when SHA256SUMS stands beside it: a sealed copy
// of the file whose digest is the listed one.
#ifndef REPAIR_LISTED_IMAGE_H
#define REPAIR_LISTED_IMAGE_H

#include <stddef.h>

// Checks the image file name in the working directory against SHA256SUMS
// there. MANIFEST_MATCHES with *image_copy the descriptor of a sealed copy
// whose digest is the listed one (dare_image_sealed_copy; the caller closes
// it), MANIFEST_ABSENT, or another MANIFEST_* result with why (size bytes)
// saying what is wrong in one line.
int dare_listed_image_copy(const char *name, int *image_copy, char *why, size_t size);

#endif
