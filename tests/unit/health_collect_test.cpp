// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "check/zero_duvi_zazovi.h"
#include "common/mmc_flags.h"
#include "tests/support/case_name.h"
#include "tests/support/ioctl_override.h"

// A link-time stand-in for the pass-through: a device that answers each
// CMD56 argument with a page of its own, fails the arguments a test names
// (leaving the buffer untouched), and keeps every command it gets.
namespace standin
{
std::vector<mmc_ioc_cmd> commands;
std::map<uint32_t, std::vector<unsigned char>> pages;
std::set<uint32_t> failing;
bool calloc_fails = false;
} // namespace standin

// The collection reaches calloc through the linker's --wrap, so a test can
// make its scratch page allocation fail.
extern "C" void *__real_calloc(size_t count, size_t size);

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    if (standin::calloc_fails)
        return nullptr;
    return __real_calloc(count, size);
}

int ioctl_override::handle(int, unsigned long, void *arg)
{
    auto *cmd = static_cast<mmc_ioc_cmd *>(arg);
    standin::commands.push_back(*cmd);
    if (standin::failing.count(cmd->arg)) {
        cmd->response[0] = 0x900;
        return -5;
    }
    auto *buf = reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(cmd->data_ptr));
    auto page = standin::pages.find(cmd->arg);
    if (page != standin::pages.end())
        std::memcpy(buf, page->second.data(), HEALTH_PAGE_SIZE);
    else
        std::memset(buf, static_cast<int>(cmd->arg & 0xFF) ^ static_cast<int>(cmd->arg >> 8),
                    HEALTH_PAGE_SIZE);
    return 0;
}

namespace
{

const unsigned char kUntouched = 0xEE;

std::vector<unsigned char> page_filled(unsigned char value)
{
    return std::vector<unsigned char>(HEALTH_PAGE_SIZE, value);
}

class HealthCollection : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        standin::commands.clear();
        standin::pages.clear();
        standin::failing.clear();
        standin::calloc_fails = false;
        info.table69.data = t69.data();
        info.table73.data = t73.data();
        info.table75.data = t75.data();
    }

    void geometry(int pages, int entries)
    {
        auto page = page_filled(0);
        page[0] = static_cast<unsigned char>(pages);
        page[2] = static_cast<unsigned char>(entries & 0xFF);
        page[3] = static_cast<unsigned char>(entries >> 8);
        standin::pages[HEALTH_SEL_GEOMETRY] = page;
    }

    int collect()
    {
        ::testing::internal::CaptureStdout();
        health_report result = dare_emmc_health_report(3, &info);
        output = ::testing::internal::GetCapturedStdout();
        return result;
    }

    std::vector<uint32_t> args() const
    {
        std::vector<uint32_t> out;
        for (const auto &cmd : standin::commands)
            out.push_back(cmd.arg);
        return out;
    }

    // What a full, good collection of `pages` pages per table sends.
    static std::vector<uint32_t> expected_args(int pages)
    {
        std::vector<uint32_t> out{0x11, 0x21, 0x43};
        for (uint32_t sel : {0x45u, 0x49u, 0x4Bu})
            for (int i = 0; i < pages; ++i)
                out.push_back(sel + 256u * static_cast<uint32_t>(i));
        return out;
    }

    emmc_health_info info{};
    std::vector<unsigned char> t69 = std::vector<unsigned char>(HEALTH_TABLE_SIZE, kUntouched);
    std::vector<unsigned char> t73 = std::vector<unsigned char>(HEALTH_TABLE_SIZE, kUntouched);
    std::vector<unsigned char> t75 = std::vector<unsigned char>(HEALTH_TABLE_SIZE, kUntouched);
    std::string output;
};

TEST_F(HealthCollection, ReadsPagesInOrderWithReadCommandsOnly)
{
    geometry(3, 10);
    ASSERT_EQ(collect(), HEALTH_REPORT_COMPLETE);
    EXPECT_EQ(output, "");
    EXPECT_EQ(args(), expected_args(3));
    EXPECT_EQ(args()[8], 0x249u) << "page 2 of table 73";

    const uint64_t scratch = standin::commands.front().data_ptr;
    for (const auto &cmd : standin::commands) {
        mmc_ioc_cmd expected{};
        expected.opcode = MMC_GEN_CMD;
        expected.arg = cmd.arg;
        expected.flags = 0xB5;
        expected.blksz = 512;
        expected.blocks = 1;
        expected.data_ptr = scratch; // every read lands in the one scratch page
        EXPECT_EQ(std::memcmp(&cmd, &expected, sizeof expected), 0)
            << "arg 0x" << std::hex << cmd.arg;
    }
    for (auto buf : {info.table69.data, info.table73.data, info.table75.data})
        EXPECT_NE(reinterpret_cast<uint64_t>(buf), scratch);
}

TEST_F(HealthCollection, CopiesEachTablePageToItsPlace)
{
    geometry(16, 10);
    ASSERT_EQ(collect(), HEALTH_REPORT_COMPLETE);
    EXPECT_EQ(args().size(), 3u + 48u);
    for (int i = 0; i < 16; ++i) {
        // The stand-in fills a page with selector ^ index.
        EXPECT_EQ(t69[512 * i], 0x45 ^ i);
        EXPECT_EQ(t69[512 * i + 511], 0x45 ^ i);
        EXPECT_EQ(t73[512 * i + 100], 0x49 ^ i);
        EXPECT_EQ(t75[512 * i + 300], 0x4B ^ i);
    }
}

TEST_F(HealthCollection, NoPagesLeavesTheTablesAlone)
{
    geometry(0, 10);
    ASSERT_EQ(collect(), HEALTH_REPORT_COMPLETE);
    EXPECT_EQ(args(), expected_args(0));
    EXPECT_EQ(t69, std::vector<unsigned char>(HEALTH_TABLE_SIZE, kUntouched));
    EXPECT_EQ(t73, std::vector<unsigned char>(HEALTH_TABLE_SIZE, kUntouched));
    EXPECT_EQ(t75, std::vector<unsigned char>(HEALTH_TABLE_SIZE, kUntouched));
}

class HealthCollectionPageCount : public HealthCollection, public ::testing::WithParamInterface<int>
{
};

// More pages than a table buffer holds: the first 16 of each table are read
// and the report is incomplete.
TEST_P(HealthCollectionPageCount, StopsAtSixteenPages)
{
    geometry(GetParam(), 10);
    EXPECT_EQ(collect(), HEALTH_REPORT_INCOMPLETE);
    EXPECT_EQ(args(), expected_args(16));
    EXPECT_EQ(output, "");
    EXPECT_EQ(info.table73.page_count, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Counts, HealthCollectionPageCount, ::testing::Values(17, 255), CaseName());

TEST_F(HealthCollection, FailedReadIsLoggedAndTheRestStillSent)
{
    auto page17 = page_filled(0);
    for (int k = 0; k < 24; ++k)
        page17[k] = static_cast<unsigned char>(0x10 + k);
    standin::pages[HEALTH_SEL_PAGE17] = page17;
    standin::failing = {0x21, 0x149};
    geometry(2, 10);

    EXPECT_EQ(collect(), HEALTH_REPORT_INCOMPLETE);
    EXPECT_EQ(args(), expected_args(2));
    EXPECT_EQ(output, "DARE eMMC : CMD56 Arg:0x00000021 Rsp0:0x00000900 Rsp1:0x00000000 "
                      "Rsp2:0x00000000 Rsp3:0x00000000\n"
                      "dare_emmc_health_command error : -5, arg : 0x00000021\n"
                      "DARE eMMC : CMD56 Arg:0x00000149 Rsp0:0x00000900 Rsp1:0x00000000 "
                      "Rsp2:0x00000000 Rsp3:0x00000000\n"
                      "dare_emmc_health_command error : -5, arg : 0x00000149\n");

    // The failed read left the scratch page holding page 17.
    EXPECT_EQ(info.page33_word0, 0x1110);
    EXPECT_EQ(info.page33_word6, 0x1D1C);
    // And page 1 of table 73 holds what page 0 of table 73 left there.
    EXPECT_EQ(t73[512], 0x49);
}

// Nothing has been read when the first reads fail: the fields come from a
// zero-filled scratch page, not from leftovers.
TEST_F(HealthCollection, ScratchPageStartsZeroFilled)
{
    standin::failing = {0x11, 0x21, 0x43};
    EXPECT_EQ(collect(), HEALTH_REPORT_INCOMPLETE);
    EXPECT_EQ(args(), expected_args(0));
    EXPECT_EQ(info.page17_word2, 0);
    EXPECT_EQ(info.page33_word6, 0);
    EXPECT_EQ(info.table75.page_count, 0);
    EXPECT_EQ(info.table75.entry_count, 0);
}

// Without its scratch page the collection sends nothing and changes nothing.
TEST_F(HealthCollection, NoScratchPageNoCommand)
{
    emmc_health_info before = info;
    standin::calloc_fails = true;
    int result = collect();
    standin::calloc_fails = false;

    EXPECT_EQ(result, HEALTH_REPORT_NO_SCRATCH);
    EXPECT_EQ(output, "");
    EXPECT_TRUE(standin::commands.empty());
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    EXPECT_EQ(t73, std::vector<unsigned char>(HEALTH_TABLE_SIZE, kUntouched));
}

} // namespace
