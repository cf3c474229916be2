// SPDX-License-Identifier: MIT
#include "sysroot_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

char *dare_sysroot_path(const char *sysroot, const char *path, char *out, size_t size)
{
    if (sysroot == NULL || strcmp(sysroot, "/") == 0)
        sysroot = "";
    int n = snprintf(out, size, "%s%s", sysroot, path);
    return n >= 0 && (size_t)n < size ? out : NULL;
}

FILE *dare_open_regular(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return NULL;
    }
    FILE *f = fdopen(fd, "r");
    if (f == NULL)
        close(fd);
    return f;
}

ssize_t dare_read_line(FILE *f, char **line, size_t *size, long *total)
{
    if (*total > SYSROOT_FILE_LIMIT)
        return -1;
    ssize_t n = getline(line, size, f);
    if (n < 0)
        return -1;
    *total += n;
    if (n > 0 && (*line)[n - 1] == '\n')
        (*line)[--n] = '\0';
    return n;
}

int dare_read_first_line(const char *path, char *value, size_t size)
{
    FILE *f = dare_open_regular(path);
    if (f == NULL)
        return -1;
    int ok = fgets(value, (int)size, f) != NULL;
    fclose(f);
    if (!ok)
        return -1;
    value[strcspn(value, "\n")] = '\0';
    return 0;
}
