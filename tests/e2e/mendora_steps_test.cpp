// SPDX-License-Identifier: MIT
// mendora end to end: the commands of each repair step as the device
// receives them, and what every failure prints and leaves unsent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/e2e/mendora_e2e.h"
#include "tests/support/case_name.h"

namespace
{

using namespace mendora_e2e;
namespace fs = std::filesystem;

// A blank module whose interim image is `image` and whose status polls
// answer ready at once. No image is registered, so the device keeps every
// byte it receives.
struct BlankModule {
    explicit BlankModule(const Bytes &image)
        : module(e2e::VirtualModule::Options{{"--busy-polls", "0"}, false, true})
    {
        write_file(module.dir() + "/" + kInterim4G, image);
    }
    e2e::VirtualModule module;
};

class ImageSizeTest : public ::testing::TestWithParam<size_t>
{
};

TEST_P(ImageSizeTest, FirstStageSendsTheImageChunkByChunk)
{
    const Bytes image = pattern(GetParam());
    BlankModule blank(image);

    e2e::RunResult r = blank.module.mendora();

    EXPECT_EQ(r.out, prompt(1) + "OK\n" + prompt(2) + "OK\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(trace(blank.module),
              concat({{ext_csd_read()}, vendor_sequence(), {ext_csd_read()}, ffu_download(image)}));
    EXPECT_EQ(blank.module.download(), image);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ImageSizeTest, ::testing::Values(1, 511, 512, 513, 1024, 1500),
                         CaseName());

struct PollCase {
    const char *busy; // emmcsim fault --busy
    std::vector<int> polls_per_chunk;
};

void PrintTo(const PollCase &c, std::ostream *os)
{
    *os << "busy " << (*c.busy ? c.busy : "0");
}

class StatusPollTest : public ::testing::TestWithParam<PollCase>
{
};

// A device that never reports ready gets 10000 polls per chunk, then the
// download goes on as if it had.
TEST_P(StatusPollTest, PollsUntilReadyOrTenThousand)
{
    const PollCase &c = GetParam();
    const Bytes image = pattern(700);
    BlankModule blank(image);
    if (*c.busy)
        blank.module.fault({"--busy", c.busy});

    e2e::RunResult r = blank.module.mendora();

    EXPECT_EQ(r.out, prompt(1) + "OK\n" + prompt(2) + "OK\n");
    Lines download =
        concat({ffu_chunk(Bytes(image.begin(), image.begin() + 512), c.polls_per_chunk[0]),
                ffu_chunk(Bytes(image.begin() + 512, image.end()), c.polls_per_chunk[1])});
    EXPECT_EQ(trace(blank.module),
              concat({{ext_csd_read()}, vendor_sequence(), {ext_csd_read()}, download}));
}

INSTANTIATE_TEST_SUITE_P(Busy, StatusPollTest,
                         ::testing::Values(PollCase{"", {1, 1}}, PollCase{"1", {2, 1}},
                                           PollCase{"4", {5, 1}},
                                           PollCase{"never", {10000, 10000}}),
                         CaseName());

// Where the device stands when a step begins, and the commands of that
// step when everything succeeds.
enum class Stage { First, PowerOff, Final };

struct StageRun {
    std::string before; // output before the failing step's messages
    Lines commands;     // the whole trace of a successful run
};

const Bytes kImage = pattern(600); // two chunks

StageRun prepare(e2e::VirtualModule &module, Stage stage)
{
    switch (stage) {
    case Stage::First:
        write_file(module.dir() + "/" + kInterim4G, kImage);
        return {
            "",
            concat({{ext_csd_read()}, vendor_sequence(), {ext_csd_read()}, ffu_download(kImage)})};
    case Stage::PowerOff:
        module.set({"--rev", "interim", "--status", "0"});
        return {prompt(3),
                {ext_csd_read(), command(6, 0x03220100, 0x1d), ext_csd_read(),
                 command(6, 0x03220300, 0x1d), "sleep 3"}};
    case Stage::Final:
        module.set({"--rev", "interim", "--status", "1"});
        write_file(module.dir() + "/" + kFinal4G, kImage);
        return {prompt(4), concat({{ext_csd_read()}, {ext_csd_read()}, ffu_download(kImage)})};
    }
    return {};
}

struct FailureCase {
    Stage stage;
    std::string target; // the failing command: start of its trace line
    int occurrence;     // which of the run's commands starting so, from 1
    int ret;
    std::string before; // the step prompts and verdicts before the failing step
    std::string lines;  // what the failure prints, "%d" standing for ret
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.target << " #" << c.occurrence << " -> " << c.ret;
}

std::string with_ret(std::string text, int ret)
{
    for (size_t at; (at = text.find("%d")) != std::string::npos;)
        text.replace(at, 2, std::to_string(ret));
    return text;
}

class FailureTest : public ::testing::TestWithParam<FailureCase>
{
};

// A failed command is reported where it fails, nothing after it is sent,
// and the step's verdict is FAIL with exit status 0.
TEST_P(FailureTest, ReportsAndSendsNothingMore)
{
    const FailureCase &c = GetParam();
    e2e::VirtualModule module(e2e::VirtualModule::Options{{"--busy-polls", "0"}, false, true});
    StageRun run = prepare(module, c.stage);
    module.clear_trace();

    int seen = 0;
    auto it = std::find_if(run.commands.begin(), run.commands.end(), [&](const std::string &l) {
        return l.rfind(c.target, 0) == 0 && ++seen == c.occurrence;
    });
    ASSERT_NE(it, run.commands.end()) << "no such command in the run";
    const size_t index = static_cast<size_t>(it - run.commands.begin());
    module.fault({"--at", std::to_string(index + 1), "--ret", std::to_string(c.ret)});

    e2e::RunResult r = module.mendora();

    EXPECT_EQ(r.out, c.before + with_ret(c.lines, c.ret) + "FAIL\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    Lines expected(run.commands.begin(), it);
    expected.push_back(failed(*it, c.ret));
    EXPECT_EQ(trace(module), expected);
}

std::string log_line(const char *cmd, const char *arg)
{
    return std::string("DARE eMMC : ") + cmd + " Arg:0x" + arg +
           " Rsp0:0x00000000 Rsp1:0x00000000 Rsp2:0x00000000 Rsp3:0x00000000\n";
}

std::vector<FailureCase> failure_cases()
{
    const std::string step1 = prompt(1);
    const std::string step2 = prompt(1) + "OK\n" + prompt(2);
    const std::string step3 = prompt(3);
    const std::string step4 = prompt(4);
    const std::string read_failed =
        "ioctl: MMC_SEND_EXT_CSD error : %d\nCheck EXT_CSD Fail, ret=1\n";
    const std::vector<FailureCase> one_result = {
        // Vendor parameter sequence.
        {Stage::First, "CMD55 ", 1, 0, step1, log_line("CMD55", "00010000")},
        {Stage::First, "CMD6 arg=0x71383d42", 1, 0, step1,
         log_line("CMD6", "71383d42") +
             "ioctl: Host send CMD6(0x71383d42) to set parameter fail : %d\n"},
        {Stage::First, "CMD56 ", 1, 0, step1,
         log_line("CMD56", "000001c2") + "1. ioctl: Host send CMD56 to eMMC fail : %d\n"},
        {Stage::First, "CMD55 ", 2, 0, step1, log_line("CMD55", "00010000")},
        {Stage::First, "CMD6 arg=0x00293e1b", 1, 0, step1,
         log_line("CMD6", "00293e1b") +
             "ioctl: Host send CMD6(0x00293e1b) to set parameter fail : %d\n"},
        {Stage::First, "CMD56 ", 2, 0, step1,
         log_line("CMD56", "000001c2") + "2. ioctl: Host send CMD56 to eMMC fail : %d\n"},
        // Firmware download, interim image: failures in the first and in
        // the second chunk.
        {Stage::First, "CMD8 ", 2, 0, step2, read_failed},
        {Stage::First, "CMD6 arg=0x031e0100", 1, 0, step2,
         log_line("CMD6", "031e0100") + "ioctl: MMC_SWITCH MODE_CONFIG[30] = 0x01 fail : %d\n"},
        {Stage::First, "CMD23 ", 2, 0, step2, "ioctl: SET_BLOCK_COUNT  fail : %d\n"},
        {Stage::First, "CMD25 ", 2, 0, step2,
         log_line("CMD25", "ffffffff") + "ioctl:MMC_WRITE_MULTIPLE_BLOCK fail\n"},
        {Stage::First, "CMD13 ", 1, 0, step2,
         log_line("CMD13", "00010000") + "ioctl: MMC_SEND_STATUS = 0x00 fail : %d\n"},
        {Stage::First, "CMD6 arg=0x031e0000", 2, 0, step2,
         log_line("CMD6", "031e0000") + "ioctl: MMC_SWITCH MODE_CONFIG[30] = 0x00 fail : %d\n"},
        // Power-off notification step: the read-back delivers nothing, so
        // byte 34 stays 0.
        {Stage::PowerOff, "CMD6 arg=0x03220100", 1, 0, step3,
         log_line("CMD6", "03220100") +
             "ioctl: Host send CMD6 to set POWER_OFF_NOTIFICATION fail : %d\n"},
        {Stage::PowerOff, "CMD8 ", 2, 0, step3,
         "ioctl: MMC_SEND_EXT_CSD error : %d\nioctl: Set POWERED_ON fail\n"},
        {Stage::PowerOff, "CMD6 arg=0x03220300", 1, 0, step3,
         log_line("CMD6", "03220300") +
             "ioctl: Host send CMD6 to set POWER_OFF_NOTIFICATION fail : %d\n"},
        // Firmware download, final image.
        {Stage::Final, "CMD8 ", 2, 0, step4, read_failed},
        {Stage::Final, "CMD23 ", 1, 0, step4, "ioctl: SET_BLOCK_COUNT  fail : %d\n"},
        {Stage::Final, "CMD25 ", 1, 0, step4,
         log_line("CMD25", "ffffffff") + "ioctl:MMC_WRITE_MULTIPLE_BLOCK fail\n"},
        {Stage::Final, "CMD6 arg=0x031e0000", 2, 0, step4,
         log_line("CMD6", "031e0000") + "ioctl: MMC_SWITCH MODE_CONFIG[30] = 0x00 fail : %d\n"},
    };
    std::vector<FailureCase> cases;
    for (int ret : {-1, 5}) {
        for (FailureCase c : one_result) {
            c.ret = ret;
            cases.push_back(c);
        }
    }
    return cases;
}

// The same command fails at the same place in more than one stage.
std::string failure_case_name(const ::testing::TestParamInfo<FailureCase> &info)
{
    const char *stage[] = {"First", "PowerOff", "Final"};
    return case_name(stage[static_cast<int>(info.param.stage)] +
                     (" " + ::testing::PrintToString(info.param)));
}

INSTANTIATE_TEST_SUITE_P(Commands, FailureTest, ::testing::ValuesIn(failure_cases()),
                         failure_case_name);

// The download refuses a device that cannot take a firmware update; its
// EXT_CSD read is then the step's only command.
struct RefusalCase {
    std::vector<std::string> bytes;
    const char *line;
};

class FfuRefusalTest : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(FfuRefusalTest, NothingIsWritten)
{
    const RefusalCase &c = GetParam();
    e2e::VirtualModule module;
    module.set(c.bytes);

    e2e::RunResult first = module.mendora();
    module.set({"--rev", "interim", "--status", "1"});
    module.clear_trace();
    e2e::RunResult final = module.mendora();

    EXPECT_EQ(first.out, prompt(1) + "OK\n" + prompt(2) + c.line + "\nFAIL\n");
    EXPECT_EQ(final.out, prompt(4) + c.line + "\nFAIL\n");
    EXPECT_EQ(trace(module), (Lines{ext_csd_read(), ext_csd_read()}));
}

INSTANTIATE_TEST_SUITE_P(
    Ext_Csd, FfuRefusalTest,
    ::testing::Values(RefusalCase{{"--byte", "493=0"}, "FFU is not supported by the device"},
                      RefusalCase{{"--byte", "493=254"}, "FFU is not supported by the device"},
                      RefusalCase{{"--byte", "169=1"}, "FW update disabled permanently"},
                      RefusalCase{{"--byte", "493=0", "--byte", "169=1"},
                                  "FFU is not supported by the device"}),
    [](const auto &info) { return case_name(info.param.bytes); });

// An image that reads short of its size is never sent in part: the file is
// cut to nothing while its first chunk is on the way (what stdio had read
// ahead still goes out, in whole chunks), and the chunk that finds the
// bytes missing is not sent.
TEST(FfuImageTest, ShortReadSendsNoChunk)
{
    e2e::VirtualModule module({"--busy-polls", "0"});
    const std::string image = module.dir() + "/" + kInterim4G;
    module.clear_trace();
    e2e::Process run =
        module.start(e2e::mendora(), {module.state()}, {"--fault", "--cmd 25 --signal STOP"});
    ASSERT_TRUE(run.wait_stopped());
    fs::resize_file(image, 0);
    run.resume();

    e2e::RunResult r = run.finish();
    EXPECT_EQ(r.out, prompt(1) + "OK\n" + prompt(2) + "ERROR: read " + image + ":\nFAIL\n");
    const Lines sent = trace(module);
    const Lines before = concat({{ext_csd_read()}, vendor_sequence(), {ext_csd_read()}});
    ASSERT_GT(sent.size(), before.size());
    EXPECT_EQ(Lines(sent.begin(), sent.begin() + before.size()), before);
    for (const std::string &line : sent) {
        if (line.rfind("CMD25 ", 0) == 0) {
            EXPECT_NE(line.find(" blksz=512 "), std::string::npos) << line;
        }
    }
    EXPECT_EQ(sent.back(), command(6, 0x031E0000, 0x1d));
    EXPECT_LT(sent.size(), before.size() + 10 * 5); // the 5000-byte image has 10 chunks
}

// The read-back is judged by byte 34 alone: a device that ignores the
// switch fails the step, a failed read that still delivered 1 does not.
struct ReadBackCase {
    const char *name;
    std::vector<std::vector<std::string>> faults;
    std::string lines;
    bool long_notification_sent;
};

void PrintTo(const ReadBackCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReadBackTest : public ::testing::TestWithParam<ReadBackCase>
{
};

TEST_P(ReadBackTest, OnlyByte34Decides)
{
    const ReadBackCase &c = GetParam();
    e2e::VirtualModule module;
    module.set({"--rev", "interim", "--status", "0", "--byte", "34=3"});
    for (const auto &f : c.faults)
        module.fault(f);
    module.clear_trace();

    e2e::RunResult r = module.mendora();

    EXPECT_EQ(r.out, prompt(3) + c.lines);
    Lines commands = trace(module);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), command(6, 0x03220300, 0x1d)),
              c.long_notification_sent ? 1 : 0);
    EXPECT_EQ(commands.back() == "sleep 3", c.long_notification_sent) << "pause after success only";
}

INSTANTIATE_TEST_SUITE_P(
    Byte34, ReadBackTest,
    ::testing::Values(ReadBackCase{"switch ignored",
                                   {{"--pin", "34"}},
                                   "ioctl: Set POWERED_ON fail\nFAIL\n",
                                   false},
                      ReadBackCase{"switch ignored, read failed",
                                   {{"--pin", "34"}, {"--cmd", "8", "--nth", "2", "--ret", "-1"}},
                                   "ioctl: MMC_SEND_EXT_CSD error : -1\n"
                                   "ioctl: Set POWERED_ON fail\nFAIL\n",
                                   false},
                      ReadBackCase{"read failed but delivered 1",
                                   {{"--cmd", "8", "--nth", "2", "--ret", "-1", "--fill"}},
                                   "ioctl: MMC_SEND_EXT_CSD error : -1\nOK\n",
                                   true},
                      ReadBackCase{"switch taken", {}, "OK\n", true}),
    CaseName());

// The log line shows the response words as the failed call left them.
TEST(FailureLogTest, ResponseWordsAreLogged)
{
    e2e::VirtualModule module;
    module.fault({"--cmd", "55", "--ret", "-1", "--rsp", "0x80000900,0x1,0xdeadbeef,0xffffffff"});
    e2e::RunResult r = module.mendora();
    EXPECT_EQ(r.out, prompt(1) + "DARE eMMC : CMD55 Arg:0x00010000 Rsp0:0x80000900 Rsp1:0x00000001 "
                                 "Rsp2:0xdeadbeef Rsp3:0xffffffff\nFAIL\n");
}

} // namespace
