// SPDX-License-Identifier: MIT
#include "repair/image_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/sha256.h"
#include "repair/ffu_image_size.h"

#define COPY_BLOCK 65536

// Writes all len bytes of buf to fd; 0, or -1 with errno set.
static int write_all(int fd, const unsigned char *buf, size_t len)
{
    while (len > 0) {
        ssize_t put = write(fd, buf, len);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return -1;
        buf += put;
        len -= (size_t)put;
    }
    return 0;
}

// Copies src to its end into copy, at most FFU_IMAGE_SIZE_MAX bytes: 0, or
// an IMAGE_COPY_* failure.
static int copy_file(int src, int copy)
{
    unsigned char buf[COPY_BLOCK];
    unsigned long long total = 0;
    for (;;) {
        ssize_t got = read(src, buf, sizeof(buf));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return IMAGE_COPY_UNREADABLE;
        if (got == 0)
            return 0;
        total += (unsigned long long)got;
        if (total > FFU_IMAGE_SIZE_MAX)
            return IMAGE_COPY_TOO_LARGE;
        if (write_all(copy, buf, (size_t)got) != 0)
            return IMAGE_COPY_NO_COPY;
    }
}

// The copy of the open file src, sealed: its descriptor or a failure.
static int sealed_copy_of(int src)
{
    int copy = memfd_create("mendora-image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0)
        return IMAGE_COPY_NO_COPY;
    int result = copy_file(src, copy);
    if (result == 0 &&
        fcntl(copy, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        result = IMAGE_COPY_NO_COPY;
    if (result != 0) {
        int err = errno;
        close(copy);
        errno = err;
        return result;
    }
    return copy;
}

int dare_image_sealed_copy(const char *path, char *hex)
{
    int src = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (src < 0)
        return IMAGE_COPY_UNREADABLE;
    struct stat st;
    int copy;
    if (fstat(src, &st) != 0 || !S_ISREG(st.st_mode))
        copy = IMAGE_COPY_UNREADABLE;
    else if ((unsigned long long)st.st_size > FFU_IMAGE_SIZE_MAX)
        copy = IMAGE_COPY_TOO_LARGE; // refused before it takes up any memory
    else
        copy = sealed_copy_of(src);
    int err = errno;
    close(src);
    if (copy < 0) {
        errno = err;
        return copy;
    }
    // The digest is taken from the sealed copy itself: these bytes can no
    // longer change.
    if (lseek(copy, 0, SEEK_SET) != 0 || dare_sha256_fd_hex(copy, hex) != 0 ||
        lseek(copy, 0, SEEK_SET) != 0) {
        err = errno;
        close(copy);
        errno = err;
        return IMAGE_COPY_NO_COPY;
    }
    return copy;
}
