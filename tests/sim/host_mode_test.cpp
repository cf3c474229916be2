// SPDX-License-Identifier: MIT
// The host between program and card: with --host linux-6.12-sdhci the
// commands the Linux stack adds, the status the program gets in their
// place, and the card's answer to a CMD12 with nothing to stop, which
// fails the request on a card that leaves it unanswered.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/sim/sim_device.h"
#include "tests/support/case_name.h"

namespace
{

using simtest::SimDevice;

// Flag words as the Linux MMC core defines them: kR1b is kR1 plus the busy bit 0x08, and kAdtc is
// kAcSpi plus 0x20, which marks a command that moves data.
constexpr uint32_t kR1b = 0x1D, kR1 = 0x15, kAdtc = 0xB5, kAcSpi = 0x95;

// The record holds a pointer into data, so the vector must stay alive and keep its size until the
// request has run. The default {} is a null pointer, which means a command without data.
mmc_ioc_cmd record(uint32_t opcode, uint32_t arg, uint32_t flags, std::vector<uint8_t> *data = {},
                   int write_flag = 0)
{
    if (data == nullptr)
        return simtest::make_cmd(opcode, arg, flags);
    // The whole vector goes as the data, so its size sets the transfer length: 512 bytes for the
    // block that the test passes in.
    return simtest::make_cmd(opcode, arg, flags, write_flag, data->data(),
                             static_cast<uint32_t>(data->size()));
}

// What the program sees of a request. The cases whose last command fails without a status expect
// {-1, 0}.
struct Outcome {
    int ret;       // of the request
    uint32_t rsp0; // response[0] of its last command
};

// The commands of one request: one record is an MMC_IOC_CMD, more an
// MMC_IOC_MULTI_CMD.
Outcome request(SimDevice &dev, std::vector<mmc_ioc_cmd> cmds)
{
    // cmds must hold at least one command: an empty list would take the multi path, where the
    // index of the last command wraps around.
    if (cmds.size() == 1) {
        auto sent = dev.send(cmds[0]);
        return {sent.ret, sent.cmd.response[0]};
    }
    // The kernel's struct ends in an array without a size of its own, so the buffer is the header
    // plus one mmc_ioc_cmd per command.
    std::vector<uint8_t> raw(sizeof(mmc_ioc_multi_cmd) + cmds.size() * sizeof(mmc_ioc_cmd));
    auto *multi = reinterpret_cast<mmc_ioc_multi_cmd *>(raw.data());
    multi->num_of_cmds = cmds.size();
    std::copy(cmds.begin(), cmds.end(), multi->cmds);
    emmcsim::StateFile file = emmcsim::StateFile::open(dev.module().state());
    std::vector<emmcsim::Fault> none;
    // The responses are written into this buffer, not into cmds, so the last status has to be read
    // back through multi. The empty fault list keeps injected faults out of the request.
    auto r = emmcsim::serve_request(file, MMC_IOC_MULTI_CMD, multi, none);
    return {r.ret, multi->cmds[cmds.size() - 1].response[0]};
}

// The trace without the programs' command lines' details: "CMD<op>" for
// those, host lines whole.
std::string outline(const std::string &trace)
{
    std::istringstream in(trace);
    std::string out;
    // "CMD6 arg=..." shrinks to "CMD6". Lines that begin with "host" or "MULTI_CMD" don't match at
    // position 0 and stay whole, so the host's arguments and statuses are still compared.
    for (std::string line; std::getline(in, line);)
        out += (line.rfind("CMD", 0) == 0 ? line.substr(0, line.find(' ')) : line) + "\n";
    return out;
}

struct HostCase {
    const char *name;
    const char *host;
    const char *card; // --stop-after-closed-write
    bool in_ffu;
    // Builds the records around the test's own block, so their data pointers stay valid while the
    // request runs. A plain function pointer, so a lambda used here can't capture anything.
    std::vector<mmc_ioc_cmd> (*request)(std::vector<uint8_t> &block);
    Outcome outcome;
    std::string trace;    // outline of the request's trace
    uint32_t next_status; // a CMD13 of the program afterwards
};

using HostModel = CaseTest<HostCase>;

TEST_P(HostModel, AddsItsCommandsAndHandsBackTheirStatus)
{
    const HostCase &c = GetParam();
    SimDevice dev({"--host", c.host, "--stop-after-closed-write", c.card});
    // Writes 1 to EXT_CSD byte 30 (0x1E), MODE_CONFIG, which is FFU mode. It comes before
    // clear_trace() so that this switch and any status poll after it stay out of the expected
    // outline.
    if (c.in_ffu)
        dev.send(6, 0x031E0100, kR1b);
    dev.module().clear_trace();
    std::vector<uint8_t> block(512, 0x33);
    Outcome got = request(dev, c.request(block));
    EXPECT_EQ(got.ret, c.outcome.ret);
    EXPECT_EQ(got.rsp0, c.outcome.rsp0);
    EXPECT_EQ(outline(dev.module().trace()), c.trace);
    // Sent after the trace has been compared, since this command would add a line of its own. It
    // shows what the request left in the card's status, such as an illegal stop.
    EXPECT_EQ(dev.send(13, 0x00010000, kR1).cmd.response[0], c.next_status);
}

// In a card status, bits 9 to 12 are the state and bit 8 is "ready for data": 0x900 is state 4
// (transfer) and ready, 0xE00 is state 7 (programming) and not ready. ILLEGAL_COMMAND adds
// 0x400000, which makes 0x400E00 or 0x400900.
const std::string kHostStatus = "host CMD13 arg=0x00010000 rsp0=0x00000900\n";
const std::string kStop = "host CMD12 arg=0x00000000 no response\n";
const std::string kStopAnswered = "host CMD12 arg=0x00000000 rsp0=0x00000900\n";

// An open-ended write: no CMD23 precedes it in the request, which is what makes the Linux host
// send a CMD12 after it.
std::vector<mmc_ioc_cmd> lone_write(std::vector<uint8_t> &b)
{
    return std::vector{record(25, 0xFFFFFFFF, kAdtc, &b, 1)};
}

// Where the host polls with CMD13, rsp0 is the poll's status and not the command's own. The same
// FFU write thus gives 0xE00 with an answered stop but 0x900 on the direct host, where the 0xE00
// turns up in the program's next CMD13.
INSTANTIATE_TEST_SUITE_P(
    Requests, HostModel,
    ::testing::Values(
        HostCase{"SwitchIsFollowedByStatus",
                 "linux-6.12-sdhci",
                 "illegal",
                 false,
                 [](std::vector<uint8_t> &) { return std::vector{record(6, 0x03220100, kR1b)}; },
                 {0, 0x900},
                 "CMD6\n" + kHostStatus,
                 0x900},
        HostCase{
            "GenCmdWriteIsFollowedByStatus",
            "linux-6.12-sdhci",
            "illegal",
            false,
            [](std::vector<uint8_t> &b) { return std::vector{record(56, 0x1C2, kAdtc, &b, 1)}; },
            {0, 0x900},
            "CMD56\n" + kHostStatus,
            0x900},
        // The unanswered stop is a data time-out: the write's own status,
        // no status poll, and the card's ILLEGAL_COMMAND in the next one.
        HostCase{"LoneWriteFailsOnStrictCard",
                 "linux-6.12-sdhci",
                 "illegal",
                 true,
                 lone_write,
                 {-1, 0x900},
                 "CMD25\n" + kStop,
                 0x400E00},
        HostCase{"LoneWriteGetsAnsweredStopAndStatus",
                 "linux-6.12-sdhci",
                 "answer",
                 true,
                 lone_write,
                 {0, 0xE00},
                 "CMD25\n" + kStopAnswered + "host CMD13 arg=0x00010000 rsp0=0x00000e00\n",
                 0x900},
        HostCase{"WritesOwnErrorIsLost",
                 "linux-6.12-sdhci",
                 "answer",
                 false,
                 lone_write,
                 {0, 0x900},
                 "CMD25\n" + kStopAnswered + kHostStatus,
                 0x900},
        HostCase{
            "WriteAfterBlockCountInOneRequestIsNotStopped",
            "linux-6.12-sdhci",
            "illegal",
            true,
            [](std::vector<uint8_t> &b) {
                // Both records must be in one request: the host then sees the block count and
                // sends no CMD12, so even the strict card has nothing to reject and the next
                // status is a plain 0x900.
                return std::vector{record(23, 1, kAcSpi), record(25, 0xFFFFFFFF, kAdtc, &b, 1)};
            },
            {0, 0xE00},
            "MULTI_CMD n=2 ret=0\nCMD23\nCMD25\nhost CMD13 arg=0x00010000 rsp0=0x00000e00\n",
            0x900},
        HostCase{"ReadsStatusAndFailuresGetNothing",
                 "linux-6.12-sdhci",
                 "illegal",
                 false,
                 [](std::vector<uint8_t> &b) {
                     // The read and the CMD13 succeed without any host line. The CMD6 differs from
                     // the one in the first case by its data block and is expected to fail, so no
                     // status poll follows it and its response stays 0.
                     return std::vector{record(8, 0, kAdtc, &b), record(13, 0x00010000, kR1),
                                        record(6, 0x03220100, kR1b, &b)};
                 },
                 {-1, 0},
                 "MULTI_CMD n=3 ret=-1\nCMD8\nCMD13\nCMD6\n",
                 0x900},
        HostCase{"DirectHostAddsNothing",
                 "direct",
                 "illegal",
                 true,
                 lone_write,
                 {0, 0x900},
                 "CMD25\n",
                 0xE00},
        HostCase{"ProgramsOwnStopIsIllegalInTheNextStatus",
                 "direct",
                 "illegal",
                 false,
                 [](std::vector<uint8_t> &) { return std::vector{record(12, 0, kR1b)}; },
                 {-1, 0},
                 "CMD12\n",
                 0x400900},
        HostCase{"AnsweringCardTakesAStopAsNothingToStop",
                 "direct",
                 "answer",
                 false,
                 [](std::vector<uint8_t> &) { return std::vector{record(12, 0, kR1b)}; },
                 {0, 0x900},
                 "CMD12\n",
                 0x900}),
    CaseName());

// Covers the default, a change on an existing state file read back through show, and an unknown
// host name, which must end as a usage error (64) that quotes the value.
TEST(HostOption, IsKeptAndShownAndChecked)
{
    SimDevice dev;
    EXPECT_NE(dev.module().show().find("\nhost: direct\n"), std::string::npos);
    dev.module().set({"--host", "linux-6.12-sdhci"});
    EXPECT_NE(dev.module().show().find("\nhost: linux-6.12-sdhci\n"), std::string::npos);
    auto r = e2e::run({e2e::emmcsim(), "set", dev.module().state(), "--host", "linux-5.10"});
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_NE(r.err.find("--host: \"linux-5.10\" is neither direct nor linux-6.12-sdhci"),
              std::string::npos)
        << r.err;
}

// The strict card is the default, and an older state file (zero there)
// reads as it.
TEST(StopAfterClosedWriteOption, IsKeptAndShownAndChecked)
{
    SimDevice dev;
    EXPECT_NE(dev.module().show().find("\nstop after closed write: illegal\n"), std::string::npos);
    dev.module().set({"--stop-after-closed-write", "answer"});
    EXPECT_NE(dev.module().show().find("\nstop after closed write: answer\n"), std::string::npos);
    // Run directly rather than through set(), because the exit code and the error text are what is
    // checked here.
    auto r = e2e::run(
        {e2e::emmcsim(), "set", dev.module().state(), "--stop-after-closed-write", "maybe"});
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_NE(r.err.find("--stop-after-closed-write: \"maybe\" is neither illegal nor answer"),
              std::string::npos)
        << r.err;
}

} // namespace
