// SPDX-License-Identifier: MIT
// Reading the system's own files (the mount table, the swap list, sysfs
// attributes) under a root directory that --sysroot may move, without ever
// waiting on what is found there: a FIFO, a device such as /dev/zero or a
// directory in a file's place is refused, and no read runs without a limit.
#ifndef COMMON_SYSROOT_FILE_H
#define COMMON_SYSROOT_FILE_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

// The most any one system file is read for: far beyond a real mount table.
#define SYSROOT_FILE_LIMIT (16L * 1024 * 1024)

// Writes sysroot (NULL: "/") joined with path (absolute) into out; returns
// out, or NULL when it does not fit.
char *dare_sysroot_path(const char *sysroot, const char *path, char *out, size_t size);

// Opens a regular file for reading without blocking. Returns NULL with
// errno set (EINVAL for a file that is not a regular one).
FILE *dare_open_regular(const char *path);

// A regular file read line by line, each line as long as it is, the whole
// file up to SYSROOT_FILE_LIMIT bytes.
struct line_reader {
    FILE *f;
    char *line;
    size_t size;
    long total;
};

// Opens sysroot's (NULL: "/") file at path (or path itself, relative or
// not, with a NULL sysroot) as dare_open_regular does; the full path goes
// into resolved. Returns 0, or -1 with errno set.
int dare_lines_open(struct line_reader *r, const char *sysroot, const char *path, char *resolved,
                    size_t resolved_size);

// The next line without its line end, or NULL at the end of the file or of
// the limit. The line may be changed; it lasts until the next call.
char *dare_lines_next(struct line_reader *r);

void dare_lines_close(struct line_reader *r);

// The first line of the regular file at path into value (size bytes,
// without its line end). Returns 0, or -1 with errno set when it cannot be
// read (EINVAL: not a regular file; ENODATA: empty).
int dare_read_first_line(const char *path, char *value, size_t size);

// What kind of file mode names, for messages: "a regular file", "a FIFO",
// "a symbolic link", "a character device" and so on.
const char *dare_file_kind(mode_t mode);

#endif
