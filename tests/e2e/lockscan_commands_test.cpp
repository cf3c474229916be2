// SPDX-License-Identifier: MIT
// What lockscan sends for health reports of every size: reads of pages 17,
// 33 and the geometry page, the table pages in order, then one CMD8, and the
// verdict the collected pages give.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/e2e/lockscan_e2e.h"
#include "tests/support/case_name.h"

namespace
{

using namespace lockscan_e2e;

struct SizeCase {
    const char *name;
    std::string health;
    unsigned pages_read; // per table
    std::string expected;
};

void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << c.name;
}

class LockscanCommands : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(LockscanCommands, ReadsEachTableInOrderThenExtCsd)
{
    const SizeCase &c = GetParam();
    auto module = module_with_health(c.health);

    e2e::RunResult r = module.lockscan();

    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(commands(module), expected_commands(health_reads(c.pages_read)));
}

// Five flagged entries in each table, all on the last of 16 pages, against
// a page-17 count of 5: no risk only when every page was read into place.
const std::vector<unsigned> kLastPage73 = {4015, 4016, 4017, 4018, 4019};
const std::vector<unsigned> kLastPage75 = {4091, 4092, 4093, 4094, 4095};

INSTANTIATE_TEST_SUITE_P(
    Sizes, LockscanCommands,
    ::testing::Values(SizeCase{"AtRiskPreset", "at-risk", 1, kAtRisk},
                      SizeCase{"NoRiskPreset", "no-risk", 1, kNoRisk},
                      SizeCase{"NoPagesCountFour", health_file(0, 0, 4), 0, kNoRisk},
                      SizeCase{"NoPagesCountFive", health_file(0, 0, 5), 0, kAtRisk},
                      SizeCase{"NoPagesSomeEntries", health_file(0, 1, 0), 0, kUnknown},
                      SizeCase{"SixteenPagesTooManyEntries",
                               health_file(16, 4096, 5, kLastPage73, kLastPage75), 16, kUnknown},
                      SizeCase{
                          "SixteenPagesEntriesOnLastPage",
                          health_file(16, 4020, 5, kLastPage73, {4015, 4016, 4017, 4018, 4019}), 16,
                          kNoRisk},
                      SizeCase{"SixteenPagesFlagsOutOfReach",
                               health_file(16, 4020, 5, {}, kLastPage75), 16, kAtRisk},
                      SizeCase{"SeventeenPages", health_file(17, 16, 0), 16, kUnknown},
                      SizeCase{"PageCount255", health_file(255, 16, 0), 16, kUnknown}),
    CaseName());

} // namespace
