// SPDX-License-Identifier: MIT
#include "common/sysroot_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Joins a root and a path, opens the result only if it is a regular file, and hands out its text
// by line. Both dare_lines_open and dare_read_first_line open through dare_open_regular. A
// line_reader owns the stream and the one buffer that getline grows and reuses, until
// dare_lines_close releases both.
char *dare_sysroot_path(const char *sysroot, const char *path, char *out, size_t size)
{
    if (sysroot == NULL || strcmp(sysroot, "/") == 0)
        sysroot = "";
    int n = snprintf(out, size, "%s%s", sysroot, path);
    return n >= 0 && (size_t)n < size ? out : NULL;
}

FILE *dare_open_regular(const char *path)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before fstat can tell
    // its type.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return NULL;
    }
    FILE *f = fdopen(fd, "r");
    if (f == NULL)
        close(fd);
    return f;
}

int dare_lines_open(struct line_reader *r, const char *sysroot, const char *path, char *resolved,
                    size_t resolved_size)
{
    // Zeroed before anything can fail, so dare_lines_close also works after a failed open.
    memset(r, 0, sizeof(*r));
    if (dare_sysroot_path(sysroot, path, resolved, resolved_size) == NULL) {
        snprintf(resolved, resolved_size, "%s", path);
        errno = ENAMETOOLONG;
        return -1;
    }
    r->f = dare_open_regular(resolved);
    return r->f != NULL ? 0 : -1;
}

char *dare_lines_next(struct line_reader *r)
{
    if (r->total > SYSROOT_FILE_LIMIT)
        return NULL;
    ssize_t n = getline(&r->line, &r->size, r->f);
    if (n < 0)
        return NULL;
    r->total += n;
    // The last line of a file may lack a line end and then stays whole.
    if (n > 0 && r->line[n - 1] == '\n')
        r->line[n - 1] = '\0';
    return r->line;
}

void dare_lines_close(struct line_reader *r)
{
    if (r->f != NULL)
        fclose(r->f);
    free(r->line);
    memset(r, 0, sizeof(*r));
}

int dare_read_first_line(const char *path, char *value, size_t size)
{
    FILE *f = dare_open_regular(path);
    if (f == NULL)
        return -1;
    // fgets leaves errno alone at the end of a file, so a value still 0 afterwards means empty,
    // not a failed read.
    errno = 0;
    int ok = fgets(value, (int)size, f) != NULL;
    int err = errno != 0 ? errno : ENODATA; // an empty file has no first line
    fclose(f);
    if (!ok) {
        errno = err;
        return -1;
    }
    value[strcspn(value, "\n")] = '\0';
    return 0;
}

const char *dare_file_kind(mode_t mode)
{
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a file of unknown kind";
}
