// SPDX-License-Identifier: MIT
// lockscan's verdict before the repair and after each mendora run, on one
// module that the real repair program takes from as shipped to repaired.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/e2e/lockscan_e2e.h"
#include "tests/support/case_name.h"

namespace
{

using namespace lockscan_e2e;

struct RepairCase {
    const char *name;
    unsigned patched_status; // what the interim firmware's patch leaves in byte 506
    std::string after_step3;
};

void PrintTo(const RepairCase &c, std::ostream *os)
{
    *os << c.name;
}

class LockscanThroughRepair : public ::testing::TestWithParam<RepairCase>
{
};

TEST_P(LockscanThroughRepair, VerdictAtEachStage)
{
    if (e2e::mendora().empty())
        GTEST_SKIP() << "mendora is not part of this build";
    const RepairCase &c = GetParam();
    e2e::VirtualModule module(
        {"--health", "at-risk", "--patched-status", std::to_string(c.patched_status)});

    // lockscan only reads, whatever state the module is in.
    auto check = [&](const std::string &stage, const std::string &expected) {
        module.clear_trace();
        e2e::RunResult r = module.lockscan();
        EXPECT_EQ(r.out, expected) << stage;
        EXPECT_EQ(r.exit_code, 0) << stage;
        EXPECT_EQ(commands(module), expected_commands(health_reads(1))) << stage;
    };
    auto repair_run = [&](const std::string &stage) {
        e2e::RunResult r = module.mendora();
        ASSERT_EQ(r.exit_code, 0) << stage << ": " << r.out;
        ASSERT_EQ(r.out.find("FAIL"), std::string::npos) << stage << ": " << r.out;
    };

    check("as shipped", kAtRisk);
    repair_run("steps 1 and 2");
    // Interim firmware at status 0, the health report still at risk: the
    // risk goes before the interim revision.
    check("after steps 1 and 2", kAtRisk);
    repair_run("step 3");
    check("after step 3", c.after_step3);
    repair_run("step 4");
    check("after step 4", repaired(c.patched_status));
}

INSTANTIATE_TEST_SUITE_P(Variants, LockscanThroughRepair,
                         ::testing::Values(RepairCase{"PatchedStatus1", 1, ""},
                                           RepairCase{"PatchedStatus3", 3, kInterim}),
                         CaseName());

} // namespace
