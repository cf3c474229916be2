// SPDX-License-Identifier: MIT
// show, trace, fault: looking at a device and arming its faults.
#include <cstdio>
#include <unistd.h>

#include "sim/card_registers.h"
#include "sim/cli_args.h"
#include "sim/commands.h"
#include "sim/device.h"
#include "sim/fault.h"
#include "sim/health.h"
#include "sim/host.h"
#include "sim/state_file.h"

namespace emmcsim
{
namespace
{

// Prints what a state file holds and manages its trace and its faults. Each command opens the
// file, locks it and loads the state before it looks at anything. show only reads; trace and fault
// choose the open mode and the lock together, read-only with shared or read-write with exclusive,
// so a listing never asks for write access. The small functions at the top turn stored values into
// the words show prints. Faults sit in a fixed set of slots, where FaultKind::None marks a free
// one.
const char *install_name(Install i)
{
    switch (i) {
    case Install::None:
        return "none";
    case Install::Interim:
        return "interim";
    case Install::InterimFailed:
        return "interim (procedure failed: status 2)";
    case Install::Final:
        return "final";
    }
    return "?";
}

// The preset is stored as a plain byte, so a number without an enumerator can turn up; it reads
// "from file", just as Custom does.
const char *preset_name(uint8_t preset)
{
    switch (static_cast<HealthPreset>(preset)) {
    case HealthPreset::AtRisk:
        return "at-risk";
    case HealthPreset::NoRisk:
        return "no-risk";
    case HealthPreset::Custom:
        break;
    }
    return "from file";
}

// Bit 0 and bit 1 are set by the card's gen_cmd() for the first and the second vendor parameter.
// With 3 both texts appear, separated by a space, and only then does a complete interim image
// install properly; with 2 the second stands alone, without a leading space.
std::string halves(uint8_t bits)
{
    if (bits == 0)
        return "none";
    std::string s;
    if (bits & 1)
        s = "0x71383d42";
    if (bits & 2)
        s += s.empty() ? "0x00293e1b" : " 0x00293e1b";
    return s;
}

std::string one_state(const Args &args, const char *command)
{
    if (args.positional().size() != 1)
        throw UsageError(std::string(command) + " needs exactly one STATE file");
    return args.positional()[0];
}

} // namespace

int cmd_show(const Words &words)
{
    Args args(words, {}, {"--extcsd", "--download"});
    StateFile file = StateFile::open(one_state(args, "show"), StateFile::Mode::ReadOnly);
    StateFile::Lock lock(file, StateFile::Access::Shared);
    DeviceState st;
    file.load(st);
    // Tested first, so --download wins when --extcsd is given as well. The bytes go out raw, and a
    // short write gives exit status 1.
    if (args.has("--download")) {
        auto bytes = file.download(st);
        if (bytes.empty())
            return 0; // fwrite must not see the null data() of an empty vector
        return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
    }
    if (args.has("--extcsd")) {
        // 32 rows of 16 bytes with the index in decimal: the last row starts at 496, so the status
        // byte 506 is its eleventh value.
        for (int row = 0; row < static_cast<int>(card::kExtCsdSize); row += 16) {
            std::printf("%03d:", row);
            for (int i = 0; i < 16; ++i)
                std::printf(" %02x", st.ext_csd[row + i]);
            std::printf("\n");
        }
        return 0;
    }
    const auto &e = st.ext_csd;
    std::printf("revision: %s\n", revision_name(revision(st)));
    std::printf("firmware version: %02x %02x %02x %02x %02x %02x %02x %02x\n", e[254], e[255],
                e[256], e[257], e[258], e[259], e[260], e[261]);
    std::printf("status: %u\n", e[card::kPatchStatus]);
    // Bytes are promoted to int before a shift, so the top one is cast first: 0x80 << 24 would not
    // fit an int. The bytes 00 80 74 00 give 0x00748000, the 4G part.
    const uint32_t sectors = e[card::kSecCount] | e[card::kSecCount + 1] << 8 |
                             e[card::kSecCount + 2] << 16 |
                             static_cast<uint32_t>(e[card::kSecCount + 3]) << 24;
    // Counted as the programs count it: any card that is not the 4G part is the 8G one.
    std::printf("capacity: %s\n", sectors == card::kSectors4G ? "4G" : "8G");
    std::printf("ffu mode: %s\n", e[card::kModeConfig] == 1 ? "on" : "off");
    std::printf("download: %u bytes pending, %llu received in all\n", st.download_len,
                static_cast<unsigned long long>(st.download_total));
    std::printf("power-off notification: %u\n", e[card::kPowerOffNotification]);
    std::printf("vendor halves: %s\n", halves(st.vendor_halves).c_str());
    std::printf("pending install: %s\n", install_name(st.pending));
    std::printf("last install: %s\n", install_name(st.last_install));
    std::printf("activation: %s, patched status %u, busy polls %u\n",
                st.activation == Activation::Now ? "now" : "power-cycle", st.patched_status,
                st.busy_polls);
    std::printf("host: %s\n", host_name(st.host));
    std::printf("stop after closed write: %s\n",
                st.stop_after_write == StopAfterWrite::Answer ? "answer" : "illegal");
    std::printf("images: interim %u bytes, final %u bytes\n", st.interim.size, st.final.size);
    auto report = file.health_pages(st);
    // The first name tells where the report came from, while the risk is worked out from the pages
    // themselves, so "from file" can go with either verdict.
    std::printf("health: %s, %s (%s)\n", preset_name(st.health_preset),
                health_at_risk(report) ? "at risk" : "no risk", health_summary(report).c_str());
    std::printf("commands: %llu\n", static_cast<unsigned long long>(st.commands));
    int faults = 0;
    // The comma ties the count to the print, both under the if, so free slots are neither shown
    // nor counted.
    for (const Fault &f : st.faults)
        if (f.kind != FaultKind::None)
            std::printf("fault: %s\n", describe(f).c_str()), ++faults;
    if (faults == 0)
        std::printf("faults: none\n");
    return 0;
}

int cmd_trace(const Words &words)
{
    Args args(words, {}, {"--clear"});
    const bool clear = args.has("--clear");
    StateFile file = StateFile::open(one_state(args, "trace"), clear ? StateFile::Mode::ReadWrite
                                                                     : StateFile::Mode::ReadOnly);
    StateFile::Lock lock(file, clear ? StateFile::Access::Exclusive : StateFile::Access::Shared);
    DeviceState st;
    file.load(st);
    if (clear) {
        file.clear_trace(st);
        return 0;
    }
    std::string text = file.trace(st);
    // An empty trace needs no special case as in show: data() of a string is not null, and 0 bytes
    // written equals size 0.
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}

int cmd_fault(const Words &words)
{
    // The words do not go through Args, because all those after STATE belong to parse_fault().
    // This test turns "fault --list" into a clear error instead of an attempt to open a file of
    // that name.
    if (words.empty() || words[0].rfind("-", 0) == 0)
        throw UsageError("fault needs a STATE file first");
    Words rest(words.begin() + 1, words.end());
    // --list and --clear count only as the sole word after STATE; in any other mix they are handed
    // to parse_fault().
    const bool list = rest.size() == 1 && rest[0] == "--list";
    StateFile file =
        StateFile::open(words[0], list ? StateFile::Mode::ReadOnly : StateFile::Mode::ReadWrite);
    StateFile::Lock lock(file, list ? StateFile::Access::Shared : StateFile::Access::Exclusive);
    DeviceState st;
    file.load(st);
    if (list) {
        for (const Fault &f : st.faults)
            if (f.kind != FaultKind::None)
                std::printf("%s\n", describe(f).c_str());
        return 0;
    }
    if (rest.size() == 1 && rest[0] == "--clear") {
        st.faults = {};
        file.store(st);
        return 0;
    }
    Fault fault;
    try {
        fault = parse_fault(rest);
    } catch (const std::invalid_argument &e) {
        // parse_fault() throws invalid_argument, which is changed here to the type that the
        // subcommands use for usage errors.
        throw UsageError(e.what());
    }
    // The new fault takes the first free slot and is stored at once. When none is free, the loop
    // ends without a store() and the file keeps its faults.
    for (Fault &slot : st.faults) {
        if (slot.kind == FaultKind::None) {
            slot = fault;
            file.store(st);
            return 0;
        }
    }
    throw UsageError("all " + std::to_string(kMaxFaults) +
                     " fault slots are in use (emmcsim fault STATE --clear)");
}

} // namespace emmcsim
