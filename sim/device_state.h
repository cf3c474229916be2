// SPDX-License-Identifier: MIT
// Everything the virtual eMMC remembers between two commands, and its
// fixed little-endian encoding in the state file. The encoding is the same
// on every host, so one file serves the x86-64 and the armhf shim alike.
#ifndef SIM_DEVICE_STATE_H
#define SIM_DEVICE_STATE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace emmcsim
{

constexpr char kMagic[8] = {'E', 'M', 'M', 'C', 'S', 'I', 'M', '\0'};
constexpr uint32_t kVersion = 3;

// File regions. The core is rewritten after every command; the others are
// touched only by the commands that need them.
constexpr uint32_t kCoreOffset = 0;
constexpr uint32_t kCoreSize = 2048;
constexpr uint32_t kHealthOffset = 4096;
constexpr uint32_t kMaxHealthPages = 64;
constexpr uint32_t kHealthRecordSize = 4 + 512; // CMD56 argument, page
constexpr uint32_t kDownloadOffset = kHealthOffset + 4 + kMaxHealthPages * kHealthRecordSize;
constexpr uint32_t kDownloadCapacity = 32u << 20; // sparse: costs nothing until used
constexpr uint32_t kTraceOffset = kDownloadOffset + kDownloadCapacity;

constexpr size_t kMaxFaults = 8;

enum class Activation : uint8_t { Now = 0, PowerCycle = 1 };

// What stands between a program's ioctl and the card (host.h): nothing but
// the driver's own checks, or what the Linux 6.12 MMC stack with an SDHCI
// controller was seen adding (CMD13 after R1B commands and writes, an
// automatic CMD12 after a CMD25 without CMD23).
enum class HostMode : uint8_t { Direct = 0, Linux612Sdhci = 1 };

// How the card takes a CMD12 that arrives after a closed-ended (CMD23)
// write has ended: as JEDEC's state table has it, an illegal command in the
// transfer state (no response, ILLEGAL_COMMAND in the next status), or
// answered all the same, as some cards do.
enum class StopAfterWrite : uint8_t { Illegal = 0, Answer = 1 };

// What a completed download turned into, kept until it takes effect.
enum class Install : uint8_t { None = 0, Interim = 1, InterimFailed = 2, Final = 3 };

enum class FaultKind : uint8_t {
    None = 0,
    Fail = 1,      // answer a command with a chosen result instead of the device
    Busy = 2,      // CMD13 reports the programming state for `count` polls
    Pin = 3,       // a SWITCH to EXT_CSD[`index`] is accepted and ignored
    PowerLoss = 4, // the process dies before the command takes effect
    Signal = 5,    // the command takes effect, then the process gets signal `param`
};

constexpr uint32_t kAnyOpcode = 0xFFFFFFFFu;
constexpr uint32_t kBusyForever = 0xFFFFFFFFu;

struct Fault {
    FaultKind kind = FaultKind::None;
    uint32_t opcode = kAnyOpcode; // which commands count towards `countdown`
    uint32_t countdown = 1;       // fires on the countdown-th matching command
    int32_t ret = -1;
    int32_t err = 5; // EIO
    std::array<uint32_t, 4> rsp{};
    uint8_t fill = 0;   // Fail: still hand out the device's read data
    uint32_t param = 0; // Busy: poll count; Pin: EXT_CSD index; Signal: signal number
};

struct FirmwareSlot {
    uint32_t size = 0; // 0: no image registered
    std::array<uint8_t, 32> sha256{};
    uint32_t rolling = 0; // rolling hash of the image (download.h)
};

enum class ImageSlot : size_t { Interim = 0, Final = 1 };

struct DeviceState {
    std::array<uint8_t, 512> ext_csd{};

    // Configuration chosen at creation.
    Activation activation = Activation::Now;
    uint8_t patched_status = 1;
    uint32_t busy_polls = 1;
    HostMode host = HostMode::Direct;
    StopAfterWrite stop_after_write = StopAfterWrite::Illegal;
    FirmwareSlot interim, final;

    // Volatile device state, reset by a power cycle.
    uint8_t app_cmd = 0;         // the previous command was CMD55
    uint32_t vendor_param = 0;   // vendor CMD6 argument waiting for its CMD56
    uint8_t vendor_halves = 0;   // bit 0: 0x71383D42 half, bit 1: 0x00293E1B half
    uint8_t pon_armed = 0;       // POWERED_ON written on the interim firmware
    uint32_t block_count = 0;    // from CMD23
    uint32_t busy_remaining = 0; // CMD13 polls still answered busy
    uint32_t status_errors = 0;  // R1 error bits the next response reports
    uint32_t download_len = 0;   // bytes in the download region
    // Rolling hash of the download's last interim.size / final.size bytes.
    std::array<uint32_t, 2> window{};
    uint64_t download_total = 0; // bytes received since creation
    Install pending = Install::None;
    Install last_install = Install::None;

    // Bookkeeping.
    uint64_t commands = 0;  // commands received since creation
    uint64_t trace_len = 0; // bytes of trace text
    uint32_t health_pages = 0;
    uint8_t health_preset = 0; // HealthPreset of the pages, for `show`
    std::array<Fault, kMaxFaults> faults{};
};

// The bytes a file needs for what the core says is in use: the core and the
// health region always, the download and the trace as far as they reach.
uint64_t required_file_size(const DeviceState &state);

// Encodes into exactly kCoreSize bytes (magic and version included).
std::vector<uint8_t> encode(const DeviceState &state);

// Damaged: the core decodes, but its download is longer than its region.
// Truncated: the file ends before the regions the core says are in use.
enum class DecodeError { None, BadMagic, BadVersion, Damaged, Truncated };
DecodeError decode(const uint8_t *core, size_t size, DeviceState &state);

} // namespace emmcsim

#endif
