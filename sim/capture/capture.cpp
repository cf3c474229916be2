// SPDX-License-Identifier: MIT
#include "sim/capture/capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <utility>

#include "common/mmc_flags.h"
#include "sim/cli_args.h"
#include "sim/state_file.h"
#include "sim/unique_fd.h"

namespace emmcsim
{
namespace
{

constexpr unsigned kBlockSize = 512;

// The vendor health report as lockscan collects it: three single pages
// (CMD56 arguments), then three tables of as many pages as the geometry
// page's byte 0 names, page i of a table at argument table + 256 * i.
constexpr uint32_t kPage17 = 17, kPage33 = 33, kGeometry = 67;
constexpr uint32_t kTables[] = {69, 73, 75};
constexpr unsigned kMaxTablePages = 16; // lockscan reads no further

struct Capture {
    std::vector<uint8_t> ext_csd;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> health; // CMD56 argument, page
};

// One single-block read (CMD8 SEND_EXT_CSD or CMD56 GEN_CMD, R1 response,
// a data transfer) in one MMC_IOC_CMD. Throws StateError naming the command
// when the driver refuses it.
std::vector<uint8_t> read_block(int fd, uint32_t opcode, uint32_t arg)
{
    std::vector<uint8_t> block(kBlockSize, 0);
    mmc_ioc_cmd cmd{};
    cmd.opcode = opcode;
    cmd.arg = arg;
    cmd.flags = MMC_FLAGS_ADTC_R1;
    cmd.blksz = kBlockSize;
    cmd.blocks = 1;
    mmc_ioc_cmd_set_data(cmd, block.data());
    if (::ioctl(fd, MMC_IOC_CMD, &cmd) != 0) {
        char what[64];
        std::snprintf(what, sizeof what, "CMD%u arg 0x%08x failed: ", opcode, arg);
        throw StateError(what + std::string(std::strerror(errno)));
    }
    return block;
}

void read_page(int fd, uint32_t arg, Capture &capture)
{
    capture.health.emplace_back(arg, read_block(fd, MMC_GEN_CMD, arg));
}

// The health pages in lockscan's order, then the EXT_CSD.
Capture read_capture(int fd)
{
    Capture capture;
    for (uint32_t arg : {kPage17, kPage33, kGeometry})
        read_page(fd, arg, capture);
    unsigned pages = std::min<unsigned>(capture.health.back().second[0], kMaxTablePages);
    for (uint32_t table : kTables)
        for (uint32_t i = 0; i < pages; ++i)
            read_page(fd, table + 256 * i, capture);
    capture.ext_csd = read_block(fd, MMC_SEND_EXT_CSD, 0);
    return capture;
}

// A shared flock, as checks take it: udev holds short shared locks while it
// probes a disk, a repair holds an exclusive one. Non-blocking tries 100 ms
// apart for about 5 seconds.
bool lock_shared(int fd)
{
    for (int tries = 1;; ++tries) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK || tries == 50)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace

int cmd_capture(const std::vector<std::string> &words)
{
    Args args(words, {}, {"--force"});
    if (args.positional().size() != 2)
        throw UsageError("capture needs a DEVICE and a STATE file");
    const std::string &device = args.positional()[0];
    const std::string &path = args.positional()[1];

    // Read-only: nothing this command does can write to the device.
    UniqueFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw StateError("cannot open " + device + ": " + std::strerror(errno));
    if (!lock_shared(fd.get()))
        throw StateError(device + " is in use by another run");

    Capture capture;
    try {
        capture = read_capture(fd.get());
    } catch (const StateError &e) {
        throw StateError("could not read " + device + " (" + e.what() + "); " + path +
                         " was not written");
    }

    StateFile file = StateFile::create(path, args.has("--force"));
    DeviceState state;
    std::copy(capture.ext_csd.begin(), capture.ext_csd.end(), state.ext_csd.begin());
    file.write_health(capture.health, state);
    file.store(state);
    return 0;
}

} // namespace emmcsim
