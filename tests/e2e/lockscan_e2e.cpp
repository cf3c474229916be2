// SPDX-License-Identifier: MIT
#include "tests/e2e/lockscan_e2e.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace lockscan_e2e
{

// Supplies both sides of a lockscan test: the device it runs on and the output and command trace
// it should leave. health_file writes a health report as text and module_with_health builds a
// module from it. After the run, commands reads the module's trace, to be compared with what
// expected_commands makes from a list such as health_reads gives. Both put * for the data digest,
// so their line formats must stay in step.
const char *const kFailed = "FFU Recovery Fail, Please contact Veltrano.\n\n";
const char *const kAtRisk = "This eMMC is at risk of Forced Read Only Mode.\n"
                            "Please execute Mendora to fix this issue.\n\n";
const char *const kInterim = "The FFU repair process has not been executed correctly, please "
                             "execute the Mendora again.\n\n";
const char *const kNoRisk = "This eMMC doesn't present PWP Risk.\n\n";
const char *const kUnknown =
    "This eMMC's health report could not be read completely; its PWP Risk is unknown.\n\n";

std::string repaired(unsigned status)
{
    char line[32];
    // The status is printed in hex without a prefix, so 16 shows as 10.
    std::snprintf(line, sizeof line, "EXTCSD[506]= %x\n", status);
    return std::string(line) + "This eMMC has been repaired by Mendora.\n";
}

std::string failed_read(uint32_t arg, int ret, uint32_t rsp0)
{
    char text[256];
    // The argument appears twice, in lower-case and then upper-case hex: 0x4b gives 0x0000004b and
    // 0x0000004B.
    std::snprintf(text, sizeof text,
                  "DARE eMMC : CMD56 Arg:0x%08x Rsp0:0x%08x Rsp1:0x00000000 Rsp2:0x00000000 "
                  "Rsp3:0x00000000\ndare_emmc_health_command error : %d, arg : 0x%08X\n",
                  arg, rsp0, ret, arg);
    return text;
}

std::vector<std::string> commands(const e2e::VirtualModule &module)
{
    // Only a hex digest is masked; "untouched" stays, so a read that delivered no data still
    // differs from one that did.
    static const std::regex digest("data=512:[0-9a-f]{8}");
    std::istringstream trace(module.trace());
    std::vector<std::string> lines;
    for (std::string line; std::getline(trace, line);)
        lines.push_back(std::regex_replace(line, digest, "data=512:*"));
    return lines;
}

std::vector<std::string> expected_commands(const std::vector<uint32_t> &reads,
                                           const std::set<uint32_t> &failing)
{
    std::vector<std::string> lines;
    char line[256];
    for (uint32_t arg : reads) {
        // Failure goes by argument, so a repeated argument fails each time it is listed.
        bool fails = failing.count(arg) != 0;
        std::snprintf(line, sizeof line,
                      "CMD56 arg=0x%08x flags=0xb5 write=0 acmd=0 blksz=512 blocks=1 "
                      "sleep=0/0 timeout=0/0 pad=0 data=512:%s ret=%d rsp0=0x%08x",
                      arg, fails ? "untouched" : "*", fails ? -1 : 0, fails ? 0u : 0x900u);
        lines.push_back(line);
    }
    lines.push_back("CMD8 arg=0x00000000 flags=0xb5 write=0 acmd=0 blksz=512 blocks=1 "
                    "sleep=0/0 timeout=0/0 pad=0 data=512:* ret=0 rsp0=0x00000900");
    return lines;
}

std::vector<uint32_t> health_reads(unsigned pages)
{
    std::vector<uint32_t> args{0x11, 0x21, 0x43};
    // One table is read in full before the next: two pages give 0x45, 0x145, 0x49, 0x149, 0x4B,
    // 0x14B. Zero pages leave just the three fixed reads.
    for (uint32_t selector : {0x45u, 0x49u, 0x4Bu})
        for (uint32_t i = 0; i < pages; ++i)
            args.push_back(selector + 256 * i);
    return args;
}

std::string health_file(unsigned pages, unsigned entries, unsigned page17_count,
                        const std::vector<unsigned> &flagged73,
                        const std::vector<unsigned> &flagged75)
{
    // Flagged entries grouped by the table page they land on: byte offset
    // within the table -> page argument and offset within the page.
    std::map<uint32_t, std::vector<unsigned>> bytes_by_page;
    // Entry 4015 of the 0x49 table starts at byte 152 + 8030 = 8182, which is page 15, offset 502,
    // so argument 0xF49. Offsets are even, so a two-byte entry never straddles two pages.
    auto flag = [&](uint32_t selector, unsigned table_offset) {
        bytes_by_page[selector + 256 * (table_offset / 512)].push_back(table_offset % 512);
    };
    for (unsigned i : flagged73)
        flag(0x49, 152 + 2 * i);
    for (unsigned i : flagged75)
        flag(0x4B, 2 * i);

    std::ostringstream text;
    char line[64];
    // The entry count goes low byte first: 4020 is 0x0FB4, written as b4 0f. The page count has
    // one byte, so 255 is the largest it can hold.
    std::snprintf(line, sizeof line, "page 0x43\n0: %02x 00 %02x %02x\n", pages & 0xFF,
                  entries & 0xFF, entries >> 8);
    text << line;
    std::snprintf(line, sizeof line, "page 0x11\n4: %02x %02x\n", page17_count & 0xFF,
                  page17_count >> 8);
    text << line;
    for (const auto &[arg, offsets] : bytes_by_page) {
        std::snprintf(line, sizeof line, "page 0x%x\n", arg);
        text << line;
        for (unsigned offset : offsets) {
            std::snprintf(line, sizeof line, "%x: 00 20\n", offset); // entry 0x2000
            text << line;
        }
    }
    return text.str();
}

e2e::VirtualModule module_with_health(const std::string &health)
{
    // Text from health_file starts with "page"; anything else is passed on as a preset name.
    if (health.rfind("page", 0) != 0)
        return e2e::VirtualModule(e2e::VirtualModule::Options{{"--health", health}, false});

    e2e::TempDir files;
    std::string path = files.file("health.txt");
    std::ofstream(path) << health;
    // Returned unnamed so that it is built directly in the caller's storage, as the type can be
    // neither copied nor moved.
    return e2e::VirtualModule(e2e::VirtualModule::Options{{"--health", path}, false});
}

} // namespace lockscan_e2e
