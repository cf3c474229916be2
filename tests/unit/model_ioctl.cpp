// SPDX-License-Identifier: MIT
#include "tests/unit/model_ioctl.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim/host.h"
#include "sim/state_file.h"
#include "tests/support/ioctl_override.h"

namespace model_ioctl
{
std::vector<emmcsim::Fault> faults;
std::function<void(const mmc_ioc_cmd &)> before_command;
std::string device_state;
} // namespace model_ioctl

int ioctl_override::handle(int fd, unsigned long request, void *arg)
{
    // Only single commands reach the hook, not MMC_IOC_MULTI_CMD batches. It runs before
    // device_state and faults are read, so its changes to them apply to this same request.
    if (request == MMC_IOC_CMD && model_ioctl::before_command)
        model_ioctl::before_command(*static_cast<const mmc_ioc_cmd *>(arg));
    const bool mmc = request == MMC_IOC_CMD || request == MMC_IOC_MULTI_CMD;
    // Closing a duplicate leaves the caller's fd open.
    emmcsim::StateFile file(mmc && !model_ioctl::device_state.empty()
                                ? ::open(model_ioctl::device_state.c_str(), O_RDWR | O_CLOEXEC)
                                : ::dup(fd));
    emmcsim::RequestResult r = emmcsim::serve_request(file, request, arg, model_ioctl::faults);
    // The raw syscall bypasses the overridden ioctl, which would lead back here, and sets errno
    // itself on failure.
    if (!r.handled)
        return static_cast<int>(::syscall(SYS_ioctl, fd, request, arg));
    if (r.ret != 0)
        errno = r.err;
    return r.ret;
}
