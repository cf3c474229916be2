// SPDX-License-Identifier: MIT
// lockscan when things go wrong: failed health reads, a failed EXT_CSD
// read, a missing argument, a node that cannot be opened, a file that is
// not a device, and device paths of any length.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

#include "tests/e2e/lockscan_e2e.h"
#include "tests/support/case_name.h"

namespace
{

using namespace lockscan_e2e;

struct ReadFaultCase {
    const char *name;
    std::string faults; // EMMCSIM_FAULT for the run
    std::vector<uint32_t> reads;
    std::set<uint32_t> failing;
    std::string expected;
};

void PrintTo(const ReadFaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class LockscanReadFault : public ::testing::TestWithParam<ReadFaultCase>
{
};

// Every read is still sent after a failure, and the verdict is the unknown
// risk, not the at-risk one that the stale pages would give.
TEST_P(LockscanReadFault, LogsEachFailureAndLeavesTheRiskUnknown)
{
    const ReadFaultCase &c = GetParam();
    auto module = module_with_health("at-risk");

    e2e::RunResult r =
        module.run(e2e::lockscan(), {module.state()}, "", {{"EMMCSIM_FAULT", c.faults}});

    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(commands(module), expected_commands(c.reads, c.failing));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LockscanReadFault,
    ::testing::Values(ReadFaultCase{"Page33AfterGoodPage17",
                                    "--cmd 56 --nth 2",
                                    health_reads(1),
                                    {0x21},
                                    failed_read(0x21) + kUnknown},
                      ReadFaultCase{"Table73Page",
                                    "--cmd 56 --nth 5",
                                    health_reads(1),
                                    {0x49},
                                    failed_read(0x49) + kUnknown},
                      ReadFaultCase{"LastTableRead",
                                    "--cmd 56 --nth 6",
                                    health_reads(1),
                                    {0x4B},
                                    failed_read(0x4B) + kUnknown},
                      // Nothing read: the zero-filled scratch page gives no table pages.
                      ReadFaultCase{"AllReads",
                                    "--cmd 56;--cmd 56;--cmd 56",
                                    health_reads(0),
                                    {0x11, 0x21, 0x43},
                                    failed_read(0x11) + failed_read(0x21) + failed_read(0x43) +
                                        kUnknown}),
    CaseName());

TEST(LockscanFailure, ReadResultAndResponseWordsAreLogged)
{
    auto module = module_with_health("no-risk");
    e2e::RunResult r = module.run(e2e::lockscan(), {module.state()}, "",
                                  {{"EMMCSIM_FAULT", "--cmd 56 --nth 4 --ret -110 --rsp 0x900"}});
    EXPECT_EQ(r.out, failed_read(0x45, -110, 0x900) + kUnknown);
}

// Without EXT_CSD there is no state to judge: no verdict row at all.
TEST(LockscanFailure, ExtCsdReadFailurePrintsNoVerdict)
{
    for (const char *health : {"at-risk", "no-risk"}) {
        auto module = module_with_health(health);
        module.fault({"--cmd", "8", "--ret", "-5"});

        e2e::RunResult r = module.lockscan();

        EXPECT_EQ(r.out, "ioctl: MMC_SEND_EXT_CSD error : -5\ndare_emmc_read_extcsd Fail.\n")
            << health;
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(commands(module).size(), health_reads(1).size() + 1);
    }
}

TEST(LockscanFailure, NoArgumentPrintsUsage)
{
    auto module = module_with_health("at-risk");
    e2e::RunResult r = module.run(e2e::lockscan(), {});
    EXPECT_EQ(r.out, "Usage: " + e2e::lockscan() + " <mmc_device>\n");
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(module.trace(), "");
}

TEST(LockscanFailure, NodeThatCannotBeOpened)
{
    auto module = module_with_health("at-risk");
    for (const std::string &path : {module.dir() + "/absent.emmc", module.dir()}) {
        e2e::RunResult r = module.run(e2e::lockscan(), {path});
        EXPECT_EQ(r.out, path + " open error\n");
        EXPECT_EQ(r.exit_code, 255);
    }
    EXPECT_EQ(module.trace(), "");
}

// The driver refuses the MMC request on an ordinary file: every read fails,
// then the EXT_CSD read.
TEST(LockscanFailure, PlainFileIsNoDevice)
{
    auto module = module_with_health("at-risk");
    const std::string plain = module.dir() + "/plain.img";
    std::ofstream(plain) << std::string(4096, '\0');

    e2e::RunResult r = module.run(e2e::lockscan(), {plain, "ignored"});

    EXPECT_EQ(r.out, failed_read(0x11) + failed_read(0x21) + failed_read(0x43) +
                         "ioctl: MMC_SEND_EXT_CSD error : -1\ndare_emmc_read_extcsd Fail.\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(module.trace(), "");
}

// Paths far longer than a fixed path buffer are used whole.
TEST(LockscanFailure, LongDevicePaths)
{
    e2e::TempDir dir;
    std::string deep = dir.path();
    while (deep.size() < 300)
        deep += "/" + std::string(60, 'd');
    ASSERT_EQ(e2e::run({"mkdir", "-p", deep}).exit_code, 0);
    const std::string state = deep + "/module.emmc";
    ASSERT_EQ(e2e::run({e2e::emmcsim(), "create", state, "--health", "at-risk"}).exit_code, 0);

    auto lockscan = [&](const std::string &path) {
        std::vector<std::string> argv = {e2e::emmcsim(), "run"};
        if (!e2e::emulator().empty())
            argv.insert(argv.end(), {"--emulator", e2e::emulator()});
        argv.insert(argv.end(), {state, "--", e2e::lockscan(), path});
        return e2e::run(argv);
    };

    e2e::RunResult r = lockscan(state);
    EXPECT_EQ(r.out, kAtRisk);

    const std::string missing = deep + "/missing.emmc";
    r = lockscan(missing);
    EXPECT_EQ(r.out, missing + " open error\n");
    EXPECT_EQ(r.exit_code, 255);
}

} // namespace
