// The size of the firmware image that the download sends, measured on the
// file it has open.
#ifndef REPAIR_FFU_IMAGE_SIZE_H
#define REPAIR_FFU_IMAGE_SIZE_H

#include <stdint.h>
#include <stdio.h>

// Takes the size of image_path by path and requires that path to still name
// the open image (same device and inode): a file renamed over it after the
// open would otherwise lend the download its size. The size must fit the
// download's 32-bit count and not be 0. Returns 0 with *size set, or 1 after
// printing "ERROR: stat" (the path does not name the open image) or
// "ERROR: read" (a size that cannot be sent).
int dare_ffu_image_size(FILE *image, const char *image_path, uint32_t *size);

#endif
