// SPDX-License-Identifier: MIT
// Replaces ioctl in a test executable at link time: linking
// ioctl_override.cpp defines the executable's ioctl under every name the C
// library calls it by, and each hands the call to the test's own
// ioctl_override::handle.
#ifndef TESTS_SUPPORT_IOCTL_OVERRIDE_H
#define TESTS_SUPPORT_IOCTL_OVERRIDE_H

namespace ioctl_override
{

// Defined by the test: the answer to every ioctl of the executable.
int handle(int fd, unsigned long request, void *arg);

} // namespace ioctl_override

#endif
