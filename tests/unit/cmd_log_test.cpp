// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "common/ruda_ruvi_rid.h"
#include "tests/support/case_name.h"

namespace
{

// One command with its response and the exact text expected on standard output, newline included.
// The test copies the numbers into an mmc_ioc_cmd, captures what the logger prints and compares
// the whole of it, so an extra line or a changed space fails as well.
struct LogCase {
    const char *name;
    unsigned opcode;
    unsigned arg;
    unsigned rsp[4];
    const char *expected;
};

class CmdLogTest : public ::testing::TestWithParam<LogCase>
{
};

TEST_P(CmdLogTest, PrintsOneLine)
{
    const LogCase &c = GetParam();
    // The empty braces zero the members that the case does not set.
    struct mmc_ioc_cmd cmd {
    };
    cmd.opcode = c.opcode;
    cmd.arg = c.arg;
    for (int i = 0; i < 4; ++i)
        cmd.response[i] = c.rsp[i];

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dare_emmc_ioctl_cmd_log(cmd), 0);
    // Ends the capture begun above, so it has to run even when the return value was wrong; hence
    // EXPECT and not ASSERT on the call.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
}

// The opcode is expected in decimal without padding, the argument and the responses as eight
// lower-case hex digits: 0x1C2 becomes 0x000001c2. Only the last case has four different response
// words, so it alone would show them printed in the wrong order.
INSTANTIATE_TEST_SUITE_P(
    Lines, CmdLogTest,
    ::testing::Values(LogCase{"ZeroResponse",
                              6,
                              0x03220100,
                              {0, 0, 0, 0},
                              "DARE eMMC : CMD6 Arg:0x03220100 Rsp0:0x00000000 Rsp1:0x00000000 "
                              "Rsp2:0x00000000 Rsp3:0x00000000\n"},
                      LogCase{"DecimalOpcodePaddedArg",
                              56,
                              0x1C2,
                              {0, 0, 0, 0},
                              "DARE eMMC : CMD56 Arg:0x000001c2 Rsp0:0x00000000 Rsp1:0x00000000 "
                              "Rsp2:0x00000000 Rsp3:0x00000000\n"},
                      LogCase{"RcaArgument",
                              55,
                              0x00010000,
                              {0, 0, 0, 0},
                              "DARE eMMC : CMD55 Arg:0x00010000 Rsp0:0x00000000 Rsp1:0x00000000 "
                              "Rsp2:0x00000000 Rsp3:0x00000000\n"},
                      LogCase{"AllResponseWordsInOrder",
                              25,
                              0xFFFFFFFF,
                              {0x80000900, 0x1, 0xABCDEF01, 0xFFFFFFFF},
                              "DARE eMMC : CMD25 Arg:0xffffffff Rsp0:0x80000900 Rsp1:0x00000001 "
                              "Rsp2:0xabcdef01 Rsp3:0xffffffff\n"}),
    CaseName());

} // namespace
