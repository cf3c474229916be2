// SPDX-License-Identifier: MIT
// After step 4, the one power cycle of the procedure as the module's board
// makes it: a reboot that cuts the eMMC's supply, one that keeps it on (the
// card is only reset), or a power loss. A card that installs at once runs
// the final firmware whatever comes; one that installs at a power cycle
// (--activation power-cycle) keeps running the interim firmware through a
// reboot that kept its supply. lockscan says "repaired" exactly when the
// final firmware runs, and the supply cut that the guide then asks for
// (power off and on) brings it in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/e2e.h"

namespace
{

const std::string kRepaired = "EXTCSD[506]= 1\nThis eMMC has been repaired by Mendora.\n";

struct ActivationCase {
    const char *name;
    const char *activation;
    std::vector<std::string> events; // power-cycle options, in order
    bool final_runs;                 // the final firmware runs after them
};

using AfterStep4 = CaseTest<ActivationCase>;

TEST_P(AfterStep4, LockscanSaysRepairedOnlyOnTheFinalFirmware)
{
    const ActivationCase &c = GetParam();
    e2e::VirtualModule m({"--activation", c.activation});
    m.set({"--rev", "interim", "--status", "1"});
    ASSERT_EQ(m.mendora().exit_code, 0); // step 4: the final image is sent
    for (const std::string &event : c.events)
        m.emmcsim("power-cycle", {event});

    EXPECT_EQ(m.show().find("revision: final\n") != std::string::npos, c.final_runs);
    const e2e::RunResult text = m.lockscan();
    const std::string json = m.run(e2e::lockscan(), {"--json", m.state()}).out;
    const std::string dry = m.run(e2e::mendora(), {"--dry-run", m.state()}).out;
    if (c.final_runs) {
        EXPECT_EQ(text.out, kRepaired);
        EXPECT_NE(json.find("\"outcome\":\"repaired\""), std::string::npos) << json;
        return;
    }
    // No verdict at all, and the dry run names step 4 again: nothing that
    // an operator or a fleet tool could take for "repaired".
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(json.find("repaired\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"outcome\":\"repair-in-progress\""), std::string::npos) << json;
    EXPECT_NE(dry.find("  stage             pass  step 4:"), std::string::npos) << dry;

    // The guide's answer: power the module off and on, then lockscan again.
    m.emmcsim("power-cycle", {"--reboot"});
    EXPECT_EQ(m.lockscan().out, kRepaired);
    EXPECT_NE(m.show().find("revision: final\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Events, AfterStep4,
    ::testing::Values(
        ActivationCase{"NowReboot", "now", {"--reboot"}, true},
        ActivationCase{"NowWarmReboot", "now", {"--warm-reboot"}, true},
        ActivationCase{"NowPowerLoss", "now", {"--power-loss"}, true},
        ActivationCase{"PowerCycleReboot", "power-cycle", {"--reboot"}, true},
        ActivationCase{"PowerCyclePowerLoss", "power-cycle", {"--power-loss"}, true},
        ActivationCase{"PowerCycleWarmReboot", "power-cycle", {"--warm-reboot"}, false},
        ActivationCase{
            "PowerCycleWarmRebootTwice", "power-cycle", {"--warm-reboot", "--warm-reboot"}, false},
        ActivationCase{"PowerCycleWarmRebootThenPowerLoss",
                       "power-cycle",
                       {"--warm-reboot", "--power-loss"},
                       true}),
    CaseName());

// A warm reboot is a reset, not a power cycle: the kernel's writes around
// it are those of a reboot, and the card leaves FFU mode as at a power
// cycle.
TEST(WarmReboot, KernelWritesAndVolatileStateAsAtAReboot)
{
    e2e::VirtualModule m({"--host", "linux-6.12-sdhci", "--activation", "power-cycle"});
    m.set({"--rev", "interim", "--status", "1", "--byte", "30=1"}); // MODE_CONFIG: FFU mode
    m.clear_trace();
    m.emmcsim("power-cycle", {"--warm-reboot"});
    EXPECT_EQ(m.ext_csd(30), 0u);
    const std::string trace = m.trace();
    const size_t shutdown = trace.find("host CMD6 arg=0x03220301");
    const size_t reset = trace.find("power-cycle --warm-reboot\n");
    const size_t init = trace.find("host CMD6 arg=0x03220101");
    ASSERT_NE(shutdown, std::string::npos) << trace;
    ASSERT_NE(init, std::string::npos) << trace;
    EXPECT_LT(shutdown, reset);
    EXPECT_LT(reset, init);
}

} // namespace
