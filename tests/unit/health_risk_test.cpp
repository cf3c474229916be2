// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "check/zero_duvi_zazovi.h"
#include "tests/support/case_name.h"

namespace
{

// A collected report: N pages in each table, M entries, all entries 0 until
// a test sets them.
class Report
{
  public:
    Report(int pages, int entries, int page17_count)
        : t69_(HEALTH_TABLE_SIZE), t73_(HEALTH_TABLE_SIZE), t75_(HEALTH_TABLE_SIZE)
    {
        info_.page17_word2 = static_cast<uint16_t>(page17_count);
        for (emmc_health_table *t : {&info_.table69, &info_.table73, &info_.table75}) {
            t->page_count = static_cast<uint8_t>(pages);
            t->entry_count = static_cast<uint16_t>(entries);
        }
        info_.table69.data = t69_.data();
        info_.table73.data = t73_.data();
        info_.table75.data = t75_.data();
    }

    void set73(int entry, uint16_t value)
    {
        put(t73_, HEALTH_TABLE73_ENTRY_OFFSET + 2 * entry, value);
    }
    void set75(int entry, uint16_t value)
    {
        put(t75_, 2 * entry, value);
    }
    std::vector<unsigned char> &t69()
    {
        return t69_;
    }
    std::vector<unsigned char> &t73()
    {
        return t73_;
    }

    health_risk risk() const
    {
        return dare_emmc_health_print(&info_);
    }

  private:
    static void put(std::vector<unsigned char> &buf, int offset, uint16_t value)
    {
        buf.at(offset) = static_cast<unsigned char>(value & 0xFF);
        buf.at(offset + 1) = static_cast<unsigned char>(value >> 8);
    }

    emmc_health_info info_{};
    std::vector<unsigned char> t69_, t73_, t75_;
};

const uint16_t kFlagged[] = {0x2000, 0x3FFF, 0xFFFF};
const uint16_t kUnflagged[] = {0x4000, 0xDFFF, 0x1FFF};

struct RiskCase {
    const char *name;
    int page17_count, f73, f75, entries;
    health_risk expected;
};

using RiskArithmetic = CaseTest<RiskCase>;

// The first f entries of each table are flagged and the rest not, each with
// a mix of values so that only bit 13 can decide.
TEST_P(RiskArithmetic, CountsFlaggedEntriesAgainstPage17)
{
    const RiskCase &c = GetParam();
    Report report(1, c.entries, c.page17_count);
    for (int i = 0; i < c.entries; ++i) {
        report.set73(i, i < c.f73 ? kFlagged[i % 3] : kUnflagged[i % 3]);
        report.set75(i, i < c.f75 ? kFlagged[i % 3] : kUnflagged[i % 3]);
    }
    EXPECT_EQ(report.risk(), c.expected);
    EXPECT_EQ(report.risk(), c.expected) << "a second evaluation must agree";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RiskArithmetic,
    ::testing::Values(RiskCase{"NoEntriesCountFour", 4, 0, 0, 0, HEALTH_RISK_NONE},
                      RiskCase{"NoEntriesCountFive", 5, 0, 0, 0, HEALTH_RISK_AT_RISK},
                      RiskCase{"AllEqual", 7, 7, 7, 20, HEALTH_RISK_NONE},
                      RiskCase{"SumOfFive", 10, 8, 11, 20, HEALTH_RISK_AT_RISK},
                      RiskCase{"OnlyPage17Apart", 10, 12, 12, 20, HEALTH_RISK_NONE},
                      RiskCase{"SumOfFour", 10, 10, 14, 20, HEALTH_RISK_NONE},
                      RiskCase{"Table75Alone", 0, 0, 5, 20, HEALTH_RISK_AT_RISK},
                      RiskCase{"EveryEntryOfAFullTable", 180, 180, 180, 180, HEALTH_RISK_NONE}),
    CaseName());

struct EntryCase {
    uint16_t value;
    bool flagged;
};

using EntryFlag = ::testing::TestWithParam<EntryCase>;

// Five entries of one value in one table, the other table and page 17 at 0:
// a flagged value puts that table five apart.
TEST_P(EntryFlag, Table73)
{
    Report report(1, 5, 0);
    for (int i = 0; i < 5; ++i)
        report.set73(i, GetParam().value);
    EXPECT_EQ(report.risk(), GetParam().flagged ? HEALTH_RISK_AT_RISK : HEALTH_RISK_NONE);
}

TEST_P(EntryFlag, Table75)
{
    Report report(1, 5, 0);
    for (int i = 0; i < 5; ++i)
        report.set75(i, GetParam().value);
    EXPECT_EQ(report.risk(), GetParam().flagged ? HEALTH_RISK_AT_RISK : HEALTH_RISK_NONE);
}

INSTANTIATE_TEST_SUITE_P(Values, EntryFlag,
                         ::testing::Values(EntryCase{0x2000, true}, EntryCase{0x3FFF, true},
                                           EntryCase{0xFFFF, true}, EntryCase{0x4000, false},
                                           EntryCase{0xDFFF, false}, EntryCase{0x1FFF, false}),
                         [](const auto &info) {
                             char name[8];
                             std::snprintf(name, sizeof name, "0x%04X", info.param.value);
                             return std::string(name);
                         });

// Entry 180 of table 73 and entry 256 of table 75 open the second page.
TEST(RiskEvaluation, EntriesRunOnAcrossPages)
{
    Report report(2, 300, 5);
    for (int i = 0; i < 5; ++i) {
        report.set73(180 + i, 0x2000);
        report.set75(256 + i, 0x2000);
    }
    EXPECT_EQ(report.risk(), HEALTH_RISK_NONE) << "second-page entries must be counted";

    report.set73(299, 0x2000);
    report.set73(298, 0x2000);
    report.set73(297, 0x2000);
    EXPECT_EQ(report.risk(), HEALTH_RISK_AT_RISK); // F73 = 8: 3 + 3
}

// Page 17 says 4 and no entry is flagged: one step from the threshold, so
// any of the ignored bytes counted would tip it.
TEST(RiskEvaluation, Table73HeadAndTable69AreIgnored)
{
    Report report(16, 10, 4);
    std::fill(report.t73().begin(), report.t73().begin() + HEALTH_TABLE73_ENTRY_OFFSET, 0xFF);
    std::fill(report.t69().begin(), report.t69().end(), 0xFF);
    EXPECT_EQ(report.risk(), HEALTH_RISK_NONE);
}

struct ReachCase {
    const char *name;
    int pages, entries;
    health_risk expected;
};

using EntryReach = CaseTest<ReachCase>;

// Page 17 at 5 and nothing flagged: a verdict that is computed says "at
// risk", so a NONE could only come from a wrong bound.
TEST_P(EntryReach, PastTheCollectedPagesIsUnknown)
{
    const ReachCase &c = GetParam();
    Report report(c.pages, c.entries, 5);
    EXPECT_EQ(report.risk(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, EntryReach,
    ::testing::Values(ReachCase{"NoPagesNoEntries", 0, 0, HEALTH_RISK_AT_RISK},
                      ReachCase{"NoPagesOneEntry", 0, 1, HEALTH_RISK_UNKNOWN},
                      ReachCase{"OnePageFull", 1, 180, HEALTH_RISK_AT_RISK},
                      ReachCase{"OnePageOneOver", 1, 181, HEALTH_RISK_UNKNOWN},
                      ReachCase{"SixteenPagesFull", 16, 4020, HEALTH_RISK_AT_RISK},
                      ReachCase{"SixteenPagesOneOver", 16, 4021, HEALTH_RISK_UNKNOWN},
                      ReachCase{"LargestCount", 16, 0xFFFF, HEALTH_RISK_UNKNOWN},
                      // Only 16 pages can have been collected, whatever the geometry said.
                      ReachCase{"PageCountPastBuffers", 255, 4021, HEALTH_RISK_UNKNOWN}),
    CaseName());

} // namespace
