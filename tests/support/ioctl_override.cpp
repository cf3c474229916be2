#include "ioctl_override.h"

#include <cstdarg>

namespace
{

int pass_on(int fd, unsigned long request, va_list ap)
{
    return ioctl_override::handle(fd, request, va_arg(ap, void *));
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    int ret = pass_on(fd, request, ap);
    va_end(ap);
    return ret;
}

// Code built with 64-bit time_t on 32-bit glibc calls ioctl by this name.
extern "C" int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    int ret = pass_on(fd, request, ap);
    va_end(ap);
    return ret;
}
