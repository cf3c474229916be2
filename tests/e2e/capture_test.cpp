// SPDX-License-Identifier: MIT
// emmcsim-capture: a device captured into a new state file answers lockscan
// exactly as the original did, the capture sends exactly lockscan's reads,
// and a failed read or a device in use leaves no state file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "sim/unique_fd.h"
#include "tests/e2e/lockscan_case.h"
#include "tests/e2e/lockscan_e2e.h"
#include "tests/support/case_name.h"

namespace
{

using namespace lockscan_e2e;

// One device to capture. health is either a preset name such as at-risk or the result of
// health_file(), and verdict is the complete text lockscan must print for it, compared for
// equality.
struct DeviceCase {
    const char *name;
    std::string health;
    std::vector<std::string> set_args;
    std::string verdict;
};

using CaptureRoundTrip = LockscanCaseTest<DeviceCase>;

TEST_P(CaptureRoundTrip, ReplayAnswersLockscanLikeTheOriginal)
{
    const DeviceCase &c = GetParam();
    e2e::VirtualModule &original = case_module();
    const e2e::RunResult &before = text_run();
    // Pins the original's answer to the expected verdict first; otherwise two equally wrong
    // outputs would pass the comparison below.
    ASSERT_EQ(before.out, c.verdict);
    // Order matters: the commands are copied out before clear_trace() empties the trace, so that
    // the later commands(original) holds the capture's commands alone.
    std::vector<std::string> lockscan_sent = commands(original);
    original.clear_trace();

    e2e::VirtualModule replay(e2e::VirtualModule::Options{{}, false});
    // The replay's state file already exists, so the capture would refuse to write it without
    // --force.
    e2e::RunResult cap =
        original.run(e2e::capture(), {original.state(), replay.state(), "--force"});
    ASSERT_EQ(cap.exit_code, 0) << cap.out << cap.err;
    EXPECT_EQ(cap.out, "");

    // The same reads in the same order, and nothing else.
    EXPECT_EQ(commands(original), lockscan_sent);

    e2e::RunResult after = replay.lockscan();
    EXPECT_EQ(after.out, before.out);
    EXPECT_EQ(after.exit_code, before.exit_code);
    // Compares the whole register listing, which also catches a difference that does not change
    // lockscan's verdict.
    EXPECT_EQ(replay.emmcsim("show", {"--extcsd"}), original.emmcsim("show", {"--extcsd"}));
}

// Five consecutive numbers ending one below the 4020 given to health_file() with them: 4020 - 5 =
// 4015 up to 4019.
const std::vector<unsigned> kLastPage73 = {4015, 4016, 4017, 4018, 4019};

// Health alone does not settle the verdict: Interim has no-risk health but expects kInterim, and
// ProcedureFailed has at-risk health but expects kFailed because of status 2.
INSTANTIATE_TEST_SUITE_P(
    Devices, CaptureRoundTrip,
    ::testing::Values(
        DeviceCase{"AtRiskAsShipped", "at-risk", {}, kAtRisk},
        DeviceCase{"NoRisk", "no-risk", {}, kNoRisk},
        DeviceCase{"Interim", "no-risk", {"--rev", "interim"}, kInterim},
        DeviceCase{"RepairedStatus3", "no-risk", {"--rev", "final", "--status", "3"}, repaired(3)},
        DeviceCase{"ProcedureFailed", "at-risk", {"--status", "2"}, kFailed},
        DeviceCase{"NoPagesSomeEntries", health_file(0, 1, 0), {}, kUnknown},
        DeviceCase{"SixteenPagesEntriesOnLastPage",
                   health_file(16, 4020, 5, kLastPage73, kLastPage73),
                   {},
                   kNoRisk},
        DeviceCase{"TwentyPagesReadAsSixteen", health_file(20, 8, 0), {}, kUnknown}),
    CaseName());

TEST(Capture, FailedReadWritesNoStateFile)
{
    e2e::VirtualModule original({"--health", "at-risk"});
    // Failing the fourth CMD56 rather than the first means that the capture already holds some
    // pages when it has to give up.
    original.fault({"--cmd", "56", "--nth", "4", "--fail", "--errno", "ETIMEDOUT"});
    std::string copy = original.dir() + "/copy.emmc";

    e2e::RunResult r = original.run(e2e::capture(), {original.state(), copy});

    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // The message must name the argument of the read that failed and carry the system's text for
    // the injected ETIMEDOUT.
    EXPECT_NE(r.err.find("(CMD56 arg 0x00000045 failed: Connection timed out); " + copy +
                         " was not written"),
              std::string::npos)
        << r.err;
    EXPECT_NE(::access(copy.c_str(), F_OK), 0);
}

// The capture shares the device with checks and waits out a repair's lock.
TEST(Capture, TakesTheDeviceSharedLikeTheCheck)
{
    e2e::VirtualModule original({"--health", "at-risk"});
    std::string copy = original.dir() + "/copy.emmc";
    // flock belongs to the open file description, so this separate open conflicts with the
    // capture's lock as another program's would. Read-only is enough, since flock does not depend
    // on the open mode.
    UniqueFd holder(::open(original.state().c_str(), O_RDONLY));
    ASSERT_GE(holder.get(), 0);

    ASSERT_EQ(::flock(holder.get(), LOCK_SH), 0);
    e2e::RunResult shared = original.run(e2e::capture(), {original.state(), copy});
    EXPECT_EQ(shared.exit_code, 0) << shared.err;

    // Converts the shared lock on the same descriptor. It is held until the test ends, so a
    // capture that waited without limit would never return.
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
    // The copy exists from the first capture; --force keeps that from being the reason for the
    // refusal.
    e2e::RunResult held = original.run(e2e::capture(), {original.state(), copy, "--force"});
    EXPECT_EQ(held.exit_code, 1);
    EXPECT_NE(held.err.find("is in use by another run"), std::string::npos) << held.err;
}

// message is a fragment to be found in stderr, not the whole text.
struct UsageCase {
    const char *name;
    std::vector<std::string> args; // "@" stands for the device, "%" for an existing file
    int exit_code;
    std::string message;
};

TEST(Capture, RefusesBadArguments)
{
    // Mistakes in the command line exit with 64, files that cannot be opened or created with 1.
    const std::vector<UsageCase> cases = {
        {"NoState", {"@"}, 64, "needs a DEVICE and a STATE file"},
        {"UnknownOption", {"@", "x.emmc", "--fast"}, 64, "unknown option --fast"},
        {"ExistingState", {"@", "%"}, 1, "already exists (use --force to overwrite it)"},
        {"MissingDevice", {"/nonexistent/mmcblk0", "x.emmc"}, 1, "cannot open /nonexistent"},
    };
    e2e::VirtualModule original({"--health", "at-risk"});
    e2e::VirtualModule existing(e2e::VirtualModule::Options{{}, false});
    for (const UsageCase &c : cases) {
        std::vector<std::string> args;
        for (const std::string &a : c.args)
            args.push_back(a == "@" ? original.state() : a == "%" ? existing.state() : a);
        // Runs in the original's directory, so that a relative x.emmc would land where the check
        // after the loop looks.
        e2e::RunResult r = original.run(e2e::capture(), args, original.dir());
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    }
    EXPECT_NE(::access((original.dir() + "/x.emmc").c_str(), F_OK), 0);
}

} // namespace
