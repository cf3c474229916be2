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

// One line of f into *line (grown as needed, as getline does) without its
// line end, counting the bytes into *total: -1 at the end of the file or
// once *total passes SYSROOT_FILE_LIMIT.
ssize_t dare_read_line(FILE *f, char **line, size_t *size, long *total);

// The first line of the regular file at path into value (size bytes,
// without its line end). Returns 0, or -1 when it cannot be read.
int dare_read_first_line(const char *path, char *value, size_t size);

#endif
