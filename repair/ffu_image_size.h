// SPDX-License-Identifier: MIT
// The size of the firmware image that the download sends, measured on the
// file it has open.
#ifndef REPAIR_FFU_IMAGE_SIZE_H
#define REPAIR_FFU_IMAGE_SIZE_H

#include <stdint.h>
#include <stdio.h>

// The download counts the bytes it has sent in 32 bits, 512 per chunk. The
// largest image it can send in full: after the last chunk of anything
// larger (up to 2^32 - 1 bytes) the count would wrap back to the start.
#define FFU_IMAGE_SIZE_MAX UINT32_C(0xFFFFFE00)

// Takes the size of image_path by path and requires that path to still name
// the open image (same device and inode) and a regular file: a file renamed
// over it after the open would otherwise lend the download its size, and a
// FIFO, device or directory has no size to send. The size must be at least
// 1 byte and at most FFU_IMAGE_SIZE_MAX. Returns 0 with *size set, or 1
// after printing "ERROR: stat" (the path does not name the open regular
// file) or "ERROR: read" (a size that cannot be sent).
int dare_ffu_image_size(FILE *image, const char *image_path, uint32_t *size);

// The size of a sealed copy of the image (see image_copy.h), which cannot
// change: taken from the open copy itself, with the same limits and the
// same "ERROR: read" line as dare_ffu_image_size.
int dare_ffu_copy_size(FILE *copy, const char *image_path, uint32_t *size);

// 1 when an image of size bytes can be sent in full, else 0.
int dare_ffu_image_size_sendable(long long size);

#endif
