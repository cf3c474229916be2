// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <stdlib.h>
#include <string>
#include <vector>

#include "common/ruda_ruvi_rid_console.h"
#include "tests/support/case_name.h"

namespace
{

// Makes the given keystrokes the whole of standard input.
class StdinFeed
{
  public:
    // mkstemp writes the real name over the X's in path_, which freopen and the destructor then
    // use. The file is closed before stdin is reopened on it, so the keys are flushed to disk by
    // then. Reopening also drops input that an earlier case left unread.
    explicit StdinFeed(const std::string &keys)
    {
        // A name of its own: ctest runs the cases of this file in parallel.
        int fd = mkstemp(path_.data());
        EXPECT_GE(fd, 0);
        std::FILE *f = fdopen(fd, "wb");
        std::fwrite(keys.data(), 1, keys.size(), f);
        std::fclose(f);
        EXPECT_NE(std::freopen(path_.c_str(), "rb", stdin), nullptr);
    }
    ~StdinFeed()
    {
        std::remove(path_.c_str());
    }
    // A copy would remove the same file a second time.
    StdinFeed(const StdinFeed &) = delete;
    StdinFeed &operator=(const StdinFeed &) = delete;

  private:
    // mkstemp requires the six X's at the very end of the name.
    std::string path_ = ::testing::TempDir() + "console_keys.XXXXXX";
};

// Fills the array before the call. No case expects it as a parsed number, so an element still
// holding it was not stored to.
constexpr int kSentinel = 0x5A5A5A5A;

struct ScanCase {
    const char *name;
    std::string keys;
    int count;
    std::vector<int> expected; // the whole array of 4 after the call
};

using ConsoleScanTest = CaseTest<ScanCase>;

// Compares all four elements, not just the first `count`, so a store beyond the requested count
// shows up too.
TEST_P(ConsoleScanTest, ReadsValues)
{
    const ScanCase &c = GetParam();
    StdinFeed feed(c.keys);
    std::vector<int> values(4, kSentinel);
    EXPECT_EQ(GetStrParameter(values.data(), c.count), 0);
    EXPECT_EQ(values, c.expected);
}

const int S = kSentinel;

// A field ends where its digits end, and the next one starts right there: "1a" gives 1, then the
// remaining "a" read as hex, 10. A character that is neither digit nor separator is not skipped,
// so "-5" gives 0 for both values and the 5 is never reached. Numbers wrap at 32 bits: 4294967295
// is stored as -1. The "\xB5" literal is split from the "1" because a hex escape would otherwise
// take in the digit.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleScanTest,
    ::testing::Values(ScanCase{"MixedBases", "12,0x1F, ff 7\r", 4, {12, 31, 255, 7}},
                      ScanCase{"LeadingZeroIsDecimal", "012\r", 1, {12, S, S, S}},
                      ScanCase{"UpperCasePrefix", "0X1a\r", 1, {26, S, S, S}},
                      ScanCase{"HexWithoutPrefix", "AB,cd\r", 2, {171, 205, S, S}},
                      ScanCase{"EmptyField", "1,,2\r", 3, {1, 0, 2, S}},
                      ScanCase{"DecimalStopsAtLetter", "1a\r", 2, {1, 10, S, S}},
                      ScanCase{"MinusSticksTheCursor", "-5\r", 2, {0, 0, S, S}},
                      ScanCase{"TabSticksTheCursor", "3\t4\r", 2, {3, 0, S, S}},
                      ScanCase{"EmptyLine", "\r", 3, {0, 0, 0, S}},
                      ScanCase{"DecimalWrapsToMinusOne", "4294967295\r", 1, {-1, S, S, S}},
                      ScanCase{"DecimalWrapsToZero", "4294967296\r", 1, {0, S, S, S}},
                      ScanCase{"HexAllOnes", "0xFFFFFFFF\r", 1, {-1, S, S, S}},
                      ScanCase{"HexWrapsToZero", "0x100000000\r", 1, {0, S, S, S}},
                      ScanCase{"CountZeroStoresNothing", "5\r", 0, {S, S, S, S}},
                      ScanCase{"NegativeCountStoresNothing", "5\r", -3, {S, S, S, S}},
                      ScanCase{"BackspaceErases", "1\b2\r", 1, {2, S, S, S}},
                      ScanCase{"BackspaceAtStartIgnored", "\b\b7\n", 1, {7, S, S, S}},
                      ScanCase{"EndOfInputEndsLine", "9,8", 2, {9, 8, S, S}},
                      ScanCase{"NoInputAtAll", "", 2, {0, 0, S, S}},
                      ScanCase{"HighBytesAreNotDigits",
                               "\xB5"
                               "1\r",
                               2,
                               {0, 0, S, S}},
                      ScanCase{"LineEndsAtFirstCr", "1\r2\r", 2, {1, 0, S, S}}),
    CaseName());

// The line reader alone: what ends up in the buffer.
struct LineCase {
    const char *name;
    std::string keys;
    std::string line;
};

using LineReaderTest = CaseTest<LineCase>;

TEST_P(LineReaderTest, StoresLine)
{
    const LineCase &c = GetParam();
    // Filled with '#' and not zeros, so the terminator the comparison below relies on has to come
    // from the reader.
    StdinFeed feed(c.keys);
    // A guard zone behind the buffer shows any store past its end.
    std::vector<char> buf(UART_LINE_SIZE + 64, '#');
    Uart_GetString(buf.data());
    EXPECT_EQ(std::string(buf.data()), c.line);
    for (size_t i = UART_LINE_SIZE; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], '#') << "stored past the buffer at " << i;
}

// In the first case the third backspace finds the line already empty and does nothing, leaving
// "c". In OverlongLineDropsTheRest the two backspaces come after characters that were dropped and
// must not erase any of the 511 kept ones; otherwise "zz" would end up in the line.
INSTANTIATE_TEST_SUITE_P(
    Keys, LineReaderTest,
    ::testing::Values(LineCase{"BackspacesThenLf", "ab\b\b\bc\n", "c"},
                      LineCase{"DelIsOrdinary",
                               "a\x7f"
                               "b\r",
                               "a\x7f"
                               "b"},
                      LineCase{"TabKept", "a\tb\r", "a\tb"},
                      LineCase{"ExactlyFull", std::string(511, 'x') + "\r", std::string(511, 'x')},
                      LineCase{"OverlongLineDropsTheRest", std::string(511, 'x') + "yyyy\b\bzz\r",
                               std::string(511, 'x')},
                      LineCase{"OverlongThenEndOfInput", std::string(2000, 'q'),
                               std::string(511, 'q')}),
    CaseName());

// The first call has to consume the whole line of 700, including the 189 characters beyond the 511
// it keeps and the CR. If it stopped reading when the buffer was full, the second call would
// return those x's and not "42".
TEST(LineReader, NextLineStartsAfterOverlongOne)
{
    StdinFeed feed(std::string(700, 'x') + "\r" + "42\r");
    std::vector<char> buf(UART_LINE_SIZE);
    Uart_GetString(buf.data());
    Uart_GetString(buf.data());
    EXPECT_STREQ(buf.data(), "42");
}

} // namespace
