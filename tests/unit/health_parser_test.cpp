// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "check/zero_duvi_zazovi.h"
#include "tests/support/case_name.h"

namespace
{

using Page = std::array<unsigned char, HEALTH_PAGE_SIZE>;

// Byte k of the page is k + 1 (wrapping), so every word names its offset.
Page numbered_page()
{
    Page page{};
    for (size_t k = 0; k < page.size(); ++k)
        page[k] = static_cast<unsigned char>(k + 1);
    return page;
}

// Builds the expected value low byte first, independent of the host's byte order. In the numbered
// page offset 12 holds 0x0D and 0x0E, which gives 0x0E0D.
uint16_t word_at(const Page &page, int offset)
{
    return static_cast<uint16_t>(page[offset] | page[offset + 1] << 8);
}

// The number in a field's name is its word index, so the byte offset is twice that: word 9 sits at
// offset 18. Words 3, 4, 5 and 8 have no check here.
TEST(HealthParser, Page17TakesItsEightWordsLittleEndian)
{
    Page page = numbered_page();
    page[4] = 0x07; // word 2 is the count the evaluation uses: 0x0107 = 263
    page[5] = 0x01;
    emmc_health_info info{};

    dare_emmc_health_parser(HEALTH_SEL_PAGE17, page.data(), &info);

    EXPECT_EQ(info.page17_word0, word_at(page, 0));
    EXPECT_EQ(info.page17_word1, word_at(page, 2));
    EXPECT_EQ(info.page17_word2, 263);
    EXPECT_EQ(info.page17_word6, word_at(page, 12));
    EXPECT_EQ(info.page17_word7, word_at(page, 14));
    EXPECT_EQ(info.page17_word9, word_at(page, 18));
    EXPECT_EQ(info.page17_word10, word_at(page, 20));
    EXPECT_EQ(info.page17_word11, word_at(page, 22));
    // Fields filled by the other selectors must keep the zeros from the initialisation above.
    EXPECT_EQ(info.page33_word0, 0);
    EXPECT_EQ(info.table73.page_count, 0);
}

TEST(HealthParser, Page33TakesBytes0To13)
{
    const Page page = numbered_page();
    emmc_health_info info{};

    dare_emmc_health_parser(HEALTH_SEL_PAGE33, page.data(), &info);

    // Collecting the fields in order lets the loop tie field i to offset 2 * i, so two swapped
    // fields would show.
    const uint16_t words[] = {info.page33_word0, info.page33_word1, info.page33_word2,
                              info.page33_word3, info.page33_word4, info.page33_word5,
                              info.page33_word6};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(words[i], word_at(page, 2 * i)) << "page33_word" << i;
    EXPECT_EQ(info.page17_word0, 0);
}

// Bytes 0x34, 0x12 must give an entry count of 0x1234. The nonzero bytes around them, 0xFF and
// 0x77, would show up in a count read from the wrong offset or too wide.
TEST(HealthParser, GeometryGoesIntoAllThreeDescriptorsAndKeepsTheBuffers)
{
    Page page{};
    page[0] = 0x05;
    page[1] = 0xFF; // not part of the geometry
    page[2] = 0x34;
    page[3] = 0x12;
    page[4] = 0x77;
    // Just the addresses of these three are used, as distinct markers; their values are not set
    // and must not be read.
    unsigned char b69, b73, b75;
    emmc_health_info info{};
    info.table69.data = &b69;
    info.table73.data = &b73;
    info.table75.data = &b75;

    dare_emmc_health_parser(HEALTH_SEL_GEOMETRY, page.data(), &info);

    for (const emmc_health_table *t : {&info.table69, &info.table73, &info.table75}) {
        EXPECT_EQ(t->page_count, 5);
        EXPECT_EQ(t->entry_count, 0x1234);
    }
    EXPECT_EQ(info.table69.data, &b69);
    EXPECT_EQ(info.table73.data, &b73);
    EXPECT_EQ(info.table75.data, &b75);
}

class HealthParserOtherSelector : public ::testing::TestWithParam<int>
{
};

TEST_P(HealthParserOtherSelector, ChangesNothing)
{
    const Page page = numbered_page();
    emmc_health_info info;
    // Filling the raw bytes gives padding a known value too, which the memcmp below relies on. It
    // also leaves the data pointers meaningless, so nothing may be read or written through them.
    std::memset(&info, 0x5A, sizeof info);
    emmc_health_info before;
    // Copied with memcpy because a plain assignment need not preserve padding bytes.
    std::memcpy(&before, &info, sizeof info);

    // The whole selector has to match: 0x111 and 0x143 share their low byte with the page 17 and
    // geometry selectors, yet must be ignored.
    dare_emmc_health_parser(GetParam(), page.data(), &info);

    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

// The table selectors and neighbours of the parsed ones.
INSTANTIATE_TEST_SUITE_P(Selectors, HealthParserOtherSelector,
                         ::testing::Values(HEALTH_SEL_TABLE69, HEALTH_SEL_TABLE73,
                                           HEALTH_SEL_TABLE75, 0, 16, 18, 0x111, 0x143),
                         CaseName());

} // namespace
