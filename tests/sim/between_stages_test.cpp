// SPDX-License-Identifier: MIT
// What an operator can cause between two stages on a module whose kernel is
// Linux 6.12 (create --host linux-6.12-sdhci): a reboot, whose shutdown
// writes POWER_OFF_NOTIFICATION := 3 and whose card init writes := 1, or a
// power loss, after which only the init write comes. For each: the state
// the device ends in, what lockscan and the dry run then say, and that the
// runs that follow are the stages that state calls for, never another.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/e2e.h"

namespace
{

const std::string kStep3 = "MENDORA: Executing step 3 ... OK\n";
const std::string kStep4 = "MENDORA: Executing step 4 ... OK\n\n"
                           "Your eMMC has been repaired successfully. Your module is ready for "
                           "use.\nThe module can be safely powered off now.\n";
const std::string kAtRisk = "This eMMC is at risk of Forced Read Only Mode.\n"
                            "Please execute Mendora to fix this issue.\n\n";

struct BetweenCase {
    const char *name;
    int runs_before;                 // mendora runs before the events
    std::vector<std::string> events; // power-cycle options, in order
    std::string status;              // the status byte the device then shows
    std::string lockscan;            // what lockscan then prints
    std::string dry_run_stage;       // the dry run's stage line, from "step"
    std::vector<std::string> runs;   // what each following run prints
};

using BetweenStages = CaseTest<BetweenCase>;

TEST_P(BetweenStages, DeviceStateDecidesTheNextStage)
{
    const BetweenCase &c = GetParam();
    e2e::VirtualModule m({"--host", "linux-6.12-sdhci", "--stop-after-closed-write", "answer"});
    for (int i = 0; i < c.runs_before; ++i)
        ASSERT_EQ(m.mendora().exit_code, 0);
    m.clear_trace();
    for (const std::string &event : c.events)
        m.emmcsim("power-cycle", {event});

    // The kernel's writes are in the trace, the shutdown's only at a reboot.
    const std::string trace = m.trace();
    size_t reboots = 0, inits = 0;
    for (size_t at = 0; (at = trace.find("host CMD6 arg=0x03220301", at)) != std::string::npos;
         ++at)
        ++reboots;
    for (size_t at = 0; (at = trace.find("host CMD6 arg=0x03220101", at)) != std::string::npos;
         ++at)
        ++inits;
    EXPECT_EQ(reboots,
              static_cast<size_t>(std::count(c.events.begin(), c.events.end(), "--reboot")));
    EXPECT_EQ(inits, c.events.size());

    const std::string device = m.show();
    EXPECT_NE(device.find("revision: interim\n"), std::string::npos) << device;
    EXPECT_NE(device.find("\nstatus: " + c.status + "\n"), std::string::npos) << device;
    EXPECT_EQ(m.lockscan().out, c.lockscan);
    const std::string dry = m.run(e2e::mendora(), {"--dry-run", m.state()}).out;
    EXPECT_NE(dry.find("  stage             pass  " + c.dry_run_stage), std::string::npos) << dry;
    for (const std::string &printed : c.runs) {
        e2e::RunResult r = m.mendora();
        EXPECT_EQ(r.out, printed);
        EXPECT_EQ(r.exit_code, 0);
    }
    EXPECT_NE(m.show().find("revision: final\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Linux612, BetweenStages,
    ::testing::Values(
        // One reboot or power loss after run 1: the init write arms the
        // interim firmware's patch; run 2 does the patch, run 3 the rest.
        BetweenCase{"RebootAfterRun1", 1, {"--reboot"}, "0", kAtRisk, "step 3", {kStep3, kStep4}},
        BetweenCase{
            "PowerLossAfterRun1", 1, {"--power-loss"}, "0", kAtRisk, "step 3", {kStep3, kStep4}},
        BetweenCase{"RebootAndPowerLossAfterRun1",
                    1,
                    {"--reboot", "--power-loss"},
                    "0",
                    kAtRisk,
                    "step 3",
                    {kStep3, kStep4}},
        // Two reboots after run 1: the first boot's init write and the second
        // shutdown's write are the patch's own sequence; the kernel has
        // patched the device, and the next run goes straight to step 4.
        BetweenCase{
            "TwoRebootsAfterRun1", 1, {"--reboot", "--reboot"}, "1", "", "step 4", {kStep4}},
        // After run 2 the patch is done; nothing the kernel writes undoes it.
        BetweenCase{"RebootAfterRun2", 2, {"--reboot"}, "1", "", "step 4", {kStep4}},
        BetweenCase{"PowerLossAfterRun2", 2, {"--power-loss"}, "1", "", "step 4", {kStep4}}),
    CaseName());

} // namespace
