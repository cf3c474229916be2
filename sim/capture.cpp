// SPDX-License-Identifier: MIT
#include "sim/capture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "check/zero_duvi_zazovi.h"
#include "common/device_guard.h"
#include "common/emmc_ext_csd.h"
#include "sim/cli_args.h"
#include "sim/state_file.h"

namespace emmcsim
{
namespace
{

// A descriptor closed when it goes out of scope.
class Descriptor
{
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const
    {
        return fd_;
    }

  private:
    int fd_;
};

bool read_page(int fd, uint32_t arg, Capture &capture)
{
    std::vector<uint8_t> page(HEALTH_PAGE_SIZE, 0);
    if (dare_emmc_health_command(fd, arg, page.data()) != 0)
        return false;
    capture.health.emplace_back(arg, std::move(page));
    return true;
}

} // namespace

bool read_capture(int fd, Capture &capture)
{
    capture = Capture{};
    for (uint32_t selector : {HEALTH_SEL_PAGE17, HEALTH_SEL_PAGE33, HEALTH_SEL_GEOMETRY})
        if (!read_page(fd, selector, capture))
            return false;

    // The check reads as many pages per table as the geometry page names,
    // but never more than its 16-page buffers hold.
    unsigned pages = capture.health.back().second[0];
    if (pages > HEALTH_TABLE_MAX_PAGES)
        pages = HEALTH_TABLE_MAX_PAGES;
    for (uint32_t selector : {HEALTH_SEL_TABLE69, HEALTH_SEL_TABLE73, HEALTH_SEL_TABLE75})
        for (uint32_t i = 0; i < pages; ++i)
            if (!read_page(fd, selector + 256 * i, capture))
                return false;

    capture.ext_csd.assign(EXT_CSD_SIZE, 0);
    return dare_emmc_read_extcsd(fd, capture.ext_csd.data()) == 0;
}

int cmd_capture(const std::vector<std::string> &words)
{
    Args args(words, {}, {"--force"});
    if (args.positional().size() != 2)
        throw UsageError("capture needs a DEVICE and a STATE file");
    const std::string &device = args.positional()[0];
    const std::string &path = args.positional()[1];

    // Read-only: nothing this command does can write to the device.
    Descriptor fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw StateError("cannot open " + device + ": " + std::strerror(errno));
    // The same lock as lockscan: checks share the device, a repair excludes them.
    if (dare_lock_device(fd.get(), LOCK_SH) != 0)
        throw StateError(device + " is in use by another run");

    Capture capture;
    if (!read_capture(fd.get(), capture)) {
        std::fflush(stdout);
        throw StateError("could not read " + device + "; " + path + " was not written");
    }

    StateFile file = StateFile::create(path, args.has("--force"));
    DeviceState state;
    std::copy(capture.ext_csd.begin(), capture.ext_csd.end(), state.ext_csd.begin());
    file.write_health(capture.health, state);
    file.store(state);
    return 0;
}

} // namespace emmcsim
