// SPDX-License-Identifier: MIT
// lockscan's health report collection and risk evaluation over arbitrary
// health pages. Input: a 64-bit mask of reads that fail (bit i: the i-th
// read), then the pages the device returns, 512 bytes each, in the order
// they are read; pages past the input's end read as zeros.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

#include "check/zero_duvi_zazovi.h"
#include "common/mmc_flags.h"
#include "fuzz/mmc_standin.h"

namespace
{

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "health report: %s\n", what);
    std::abort();
}

// The CMD56 arguments of a collection with `pages` pages per table.
std::vector<uint32_t> expected_args(int pages)
{
    std::vector<uint32_t> args = {HEALTH_SEL_PAGE17, HEALTH_SEL_PAGE33, HEALTH_SEL_GEOMETRY};
    for (int selector : {HEALTH_SEL_TABLE69, HEALTH_SEL_TABLE73, HEALTH_SEL_TABLE75})
        for (int i = 0; i < pages; i++)
            args.push_back(static_cast<uint32_t>(selector + 256 * i));
    return args;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr) // failure lines only slow us down
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    uint64_t fail_mask = in.ConsumeIntegral<uint64_t>();
    int failed_reads = 0;
    int reads = 0;
    standin::reset([&](mmc_ioc_cmd &cmd, uint8_t *buf) {
        if (cmd.opcode != MMC_GEN_CMD || cmd.write_flag != 0 || (cmd.arg & 1) == 0)
            finding("a command other than a CMD56 read");
        int index = reads++;
        if (index < 64 && (fail_mask >> index) & 1) {
            cmd.response[0] = 0x900;
            failed_reads++;
            return -1;
        }
        std::vector<uint8_t> page = in.ConsumeBytes<uint8_t>(HEALTH_PAGE_SIZE);
        std::memset(buf, 0, HEALTH_PAGE_SIZE);
        std::copy(page.begin(), page.end(), buf);
        cmd.response[0] = 0x900;
        return 0;
    });

    // Exactly sized table buffers, so a page or entry past them is seen.
    std::vector<unsigned char> t69(HEALTH_TABLE_SIZE), t73(HEALTH_TABLE_SIZE),
        t75(HEALTH_TABLE_SIZE);
    emmc_health_info info{};
    info.table69.data = t69.data();
    info.table73.data = t73.data();
    info.table75.data = t75.data();

    int result = dare_emmc_health_report(standin::kDeviceFd, &info);
    if (info.table69.data != t69.data() || info.table73.data != t73.data() ||
        info.table75.data != t75.data())
        finding("table buffer pointers changed");
    if (info.table69.page_count != info.table73.page_count ||
        info.table69.page_count != info.table75.page_count ||
        info.table69.entry_count != info.table73.entry_count ||
        info.table69.entry_count != info.table75.entry_count)
        finding("the three tables got different geometries");

    int pages = info.table69.page_count;
    bool truncated = pages > HEALTH_TABLE_MAX_PAGES;
    std::vector<uint32_t> want = expected_args(truncated ? HEALTH_TABLE_MAX_PAGES : pages);
    const auto &sent = standin::commands();
    if (sent.size() != want.size())
        finding("number of health reads");
    for (size_t i = 0; i < want.size(); i++)
        if (sent[i].arg != want[i])
            finding("order of health reads");

    bool complete = failed_reads == 0 && !truncated;
    if (result != (complete ? HEALTH_REPORT_COMPLETE : HEALTH_REPORT_INCOMPLETE))
        finding("collection result");

    int risk = dare_emmc_health_print(&info);
    if (risk != HEALTH_RISK_NONE && risk != HEALTH_RISK_AT_RISK && risk != HEALTH_RISK_UNKNOWN)
        finding("risk verdict out of range");
    if (dare_emmc_health_print(&info) != risk)
        finding("evaluation not repeatable");
    return 0;
}
