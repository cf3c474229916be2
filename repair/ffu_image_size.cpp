// SPDX-License-Identifier: MIT
#include "repair/ffu_image_size.h"

#include <sys/stat.h>

// Turns an open image's size into a 32-bit count: both measuring functions first require a regular
// file, then share one range check, so *size is written only on success and the narrowing cast
// loses no bits.
int dare_ffu_image_size_sendable(long long size)
{
    // Zero and negative sizes fail before the cast; 4294966784 (0xFFFFFE00) passes, 4294966785
    // does not.
    return size > 0 && (unsigned long long)size <= FFU_IMAGE_SIZE_MAX;
}

// The size st gives, when the download can send that much; else the
// "ERROR: read" line and 1.
static int sendable_size(const struct stat *st, const char *image_path, uint32_t *size)
{
    if (!dare_ffu_image_size_sendable((long long)st->st_size)) {
        printf("ERROR: read %s:\n", image_path);
        return 1;
    }
    *size = (uint32_t)st->st_size;
    return 0;
}

int dare_ffu_image_size(FILE *image, const char *image_path, uint32_t *size)
{
    struct stat by_path;
    struct stat opened;
    // The || chain stops at a failed call, so no field is read from an unfilled struct.
    if (stat(image_path, &by_path) != 0 || fstat(fileno(image), &opened) != 0 ||
        by_path.st_dev != opened.st_dev || by_path.st_ino != opened.st_ino ||
        !S_ISREG(opened.st_mode)) {
        printf("ERROR: stat %s:\n", image_path);
        return 1;
    }
    return sendable_size(&by_path, image_path, size);
}

int dare_ffu_copy_size(FILE *copy, const char *image_path, uint32_t *size)
{
    struct stat st;
    // Here image_path is never looked up; it only names the image in the error lines.
    if (fstat(fileno(copy), &st) != 0 || !S_ISREG(st.st_mode)) {
        printf("ERROR: stat %s:\n", image_path);
        return 1;
    }
    return sendable_size(&st, image_path, size);
}
