#include "ffu_image_size.h"

#include <sys/stat.h>

int dare_ffu_image_size(FILE *image, const char *image_path, uint32_t *size)
{
    struct stat by_path;
    struct stat opened;
    if (stat(image_path, &by_path) != 0 || fstat(fileno(image), &opened) != 0 ||
        by_path.st_dev != opened.st_dev || by_path.st_ino != opened.st_ino) {
        printf("ERROR: stat %s:\n", image_path);
        return 1;
    }
    if (by_path.st_size <= 0 || (uint64_t)by_path.st_size > UINT32_MAX) {
        printf("ERROR: read %s:\n", image_path);
        return 1;
    }
    *size = (uint32_t)by_path.st_size;
    return 0;
}
