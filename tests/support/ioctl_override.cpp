// SPDX-License-Identifier: MIT
#include "tests/support/ioctl_override.h"

#include <cstdarg>

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return ioctl_override::handle(fd, request, arg);
}

// Code built with 64-bit time_t on 32-bit glibc calls ioctl by this name.
extern "C" int __ioctl_time64(int fd, unsigned long request, ...) __attribute__((alias("ioctl")));
