// SPDX-License-Identifier: MIT
// The verdict table on the real binary: each row and each overlap that the
// order of the rows settles, for health reports at risk, without risk and
// with a risk that cannot be established.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/e2e/lockscan_e2e.h"
#include "tests/support/case_name.h"

namespace
{

using namespace lockscan_e2e;

struct VerdictCase {
    const char *name;
    std::string health; // preset name or health file
    const char *rev;
    unsigned status;
    std::string expected;
};

void PrintTo(const VerdictCase &c, std::ostream *os)
{
    *os << c.name;
}

class LockscanVerdict : public ::testing::TestWithParam<VerdictCase>
{
};

TEST_P(LockscanVerdict, PrintsTheFirstMatchingRow)
{
    const VerdictCase &c = GetParam();
    auto module = module_with_health(c.health);
    module.set({"--rev", c.rev, "--status", std::to_string(c.status)});

    e2e::RunResult r = module.lockscan();

    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LockscanVerdict,
    ::testing::Values(
        // Status 2 goes before everything.
        VerdictCase{"FailedBlankAtRisk", "at-risk", "blank", 2, kFailed},
        VerdictCase{"FailedInterimAtRisk", "at-risk", "interim", 2, kFailed},
        VerdictCase{"FailedFinalNoRisk", "no-risk", "final", 2, kFailed},
        VerdictCase{"FailedUnknownRisk", kUnreadable, "blank", 2, kFailed},
        // At status 0 the risk goes before the revision.
        VerdictCase{"AtRiskBlank", "at-risk", "blank", 0, kAtRisk},
        VerdictCase{"AtRiskInterim", "at-risk", "interim", 0, kAtRisk},
        VerdictCase{"AtRiskFinalStatus0", "at-risk", "final", 0, kAtRisk},
        // Repaired: status 1 or 3 with the final revision, whatever the risk.
        VerdictCase{"RepairedStatus1", "no-risk", "final", 1, repaired(1)},
        VerdictCase{"RepairedStatus3", "no-risk", "final", 3, repaired(3)},
        VerdictCase{"RepairedStatus3AtRisk", "at-risk", "final", 3, repaired(3)},
        VerdictCase{"RepairedStatus1UnknownRisk", kUnreadable, "final", 1, repaired(1)},
        // The interim revision at status 0 or 3.
        VerdictCase{"InterimStatus0NoRisk", "no-risk", "interim", 0, kInterim},
        VerdictCase{"InterimStatus3NoRisk", "no-risk", "interim", 3, kInterim},
        VerdictCase{"InterimStatus3AtRisk", "at-risk", "interim", 3, kInterim},
        VerdictCase{"InterimStatus0UnknownRisk", kUnreadable, "interim", 0, kInterim},
        // No risk, or unknown risk, at status 0.
        VerdictCase{"NoRiskBlank", "no-risk", "blank", 0, kNoRisk},
        VerdictCase{"NoRiskFinalStatus0", "no-risk", "final", 0, kNoRisk},
        VerdictCase{"UnknownRiskBlank", kUnreadable, "blank", 0, kUnknown},
        VerdictCase{"UnknownRiskFinalStatus0", kUnreadable, "final", 0, kUnknown},
        // Nothing to report.
        VerdictCase{"Status1Interim", "at-risk", "interim", 1, ""},
        VerdictCase{"Status1Blank", "no-risk", "blank", 1, ""},
        VerdictCase{"Status3Blank", "at-risk", "blank", 3, ""},
        VerdictCase{"Status4Final", "at-risk", "final", 4, ""},
        VerdictCase{"Status255Interim", "no-risk", "interim", 255, ""},
        VerdictCase{"Status1InterimUnknownRisk", kUnreadable, "interim", 1, ""},
        VerdictCase{"Status4UnknownRisk", kUnreadable, "blank", 4, ""}),
    CaseName());

} // namespace
