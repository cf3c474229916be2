// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ruda_ruvi_rid_console.h"

namespace
{

// Checks the hex dump's exact text by capturing stdout and comparing it with this column header
// plus the expected rows, for an empty buffer and for one that spills into a second row.
const std::string kHeader = "  OFFSET      0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F";

std::string dump(const std::vector<unsigned char> &bytes)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dare_emmc_log_print(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    return ::testing::internal::GetCapturedStdout();
}

TEST(HexDump, HeaderIsSixtyCharacters)
{
    EXPECT_EQ(kHeader.size(), 60u);
}

TEST(HexDump, EmptyBufferPrintsHeaderOnly)
{
    EXPECT_EQ(dump({}), "\n" + kHeader + "\n");
}

TEST(HexDump, SeventeenBytesMakeAFullAndAShortRow)
{
    std::vector<unsigned char> bytes;
    // 0x7E to 0x8E is 17 values, one more than a row holds, and it crosses 0x80, where a
    // sign-extended byte would print as more than two digits.
    for (unsigned v = 0x7E; v <= 0x8E; ++v)
        bytes.push_back(static_cast<unsigned char>(v));

    EXPECT_EQ(dump(bytes), "\n" + kHeader +
                               "\n00000000     7E 7F 80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D "
                               "\n00000010     8E "
                               "\n");
}

} // namespace
