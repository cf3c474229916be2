// SPDX-License-Identifier: MIT
// mendora --atomic end to end: each download chunk's commands in one
// MMC_IOC_MULTI_CMD call, the same commands the default sends one by one,
// the same lines for a failure anywhere in the group, and no stage started
// on a kernel without the call.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/mendora_e2e.h"
#include "tests/support/case_name.h"

namespace
{

using namespace mendora_e2e;

const Bytes kImage = pattern(600); // two chunks

// A blank module at the first stage whose interim image is kImage; `busy`
// status polls answer busy after each write.
struct FirstStage {
    explicit FirstStage(const char *busy = "0", std::vector<std::string> create = {})
        : module([&] {
              create.insert(create.end(), {"--busy-polls", busy});
              return e2e::VirtualModule::Options{create, false, true};
          }())
    {
        write_file(module.dir() + "/" + kInterim4G, kImage);
    }
    e2e::RunResult mendora(const std::vector<std::string> &options, const e2e::Env &env = {})
    {
        std::vector<std::string> args = options;
        args.push_back(module.state());
        return module.run(e2e::mendora(), args, "", env);
    }
    e2e::VirtualModule module;
};

// `emmcsim show` without its count of commands received.
std::string device_state(const e2e::VirtualModule &module)
{
    std::string text = module.show();
    size_t at = text.find("commands: ");
    if (at != std::string::npos)
        text.erase(at, text.find('\n', at) - at);
    return text;
}

Lines without_multi_cmd(const Lines &lines)
{
    Lines out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [](const std::string &l) { return l.rfind("MULTI_CMD ", 0) != 0; });
    return out;
}

// The trace shows each chunk's window as one call of five commands, after
// one empty call that asks whether the driver takes the request at all.
TEST(AtomicTest, EachChunkIsOneCallOfTheDefaultsCommands)
{
    FirstStage first;
    e2e::RunResult r = first.mendora({"--atomic"});

    EXPECT_EQ(r.out, prompt(1) + "OK\n" + prompt(2) + "OK\n");
    EXPECT_EQ(r.exit_code, 0);
    const Bytes chunk0(kImage.begin(), kImage.begin() + 512);
    const Bytes chunk1(kImage.begin() + 512, kImage.end());
    EXPECT_EQ(trace(first.module), concat({{ext_csd_read(), "MULTI_CMD n=0 ret=0"},
                                           vendor_sequence(),
                                           {ext_csd_read()},
                                           {"MULTI_CMD n=5 ret=0"},
                                           ffu_chunk(chunk0),
                                           {"MULTI_CMD n=5 ret=0"},
                                           ffu_chunk(chunk1)}));
    EXPECT_EQ(first.module.download(), kImage);
}

// A card still busy at the group's status poll: the polls go on one call
// each, and the switch back is sent again after them.
TEST(AtomicTest, BusyCardIsPolledUntilReadyBeforeTheLastSwitchBack)
{
    FirstStage first("3");
    e2e::RunResult r = first.mendora({"--atomic"});

    EXPECT_EQ(r.out, prompt(1) + "OK\n" + prompt(2) + "OK\n");
    const Lines chunk = ffu_chunk(Bytes(kImage.begin(), kImage.begin() + 512), 1);
    const std::string status = chunk[3];
    const std::string leave = chunk[4];
    const Lines t = trace(first.module);
    const auto group = std::find(t.begin(), t.end(), "MULTI_CMD n=5 ret=0");
    ASSERT_NE(group, t.end());
    Lines first_chunk(group + 1, group + 1 + 9);
    EXPECT_EQ(first_chunk, concat({chunk, {status, status, status, leave}}));
    EXPECT_EQ(first.module.download(), kImage);
}

// A kernel without MMC_IOC_MULTI_CMD: one line, and the stage never starts,
// so the device is as it was.
TEST(AtomicTest, KernelWithoutMultiCmdIsRefusedBeforeTheStage)
{
    FirstStage first;
    const std::string before = device_state(first.module);
    e2e::RunResult r = first.mendora({"--atomic"}, {{"EMMCSIM_NO_MULTI_CMD", "1"}});

    EXPECT_EQ(r.out, "MENDORA: --atomic: the kernel does not take MMC_IOC_MULTI_CMD on this "
                     "device (Invalid argument); the stage was not started\n");
    EXPECT_EQ(r.exit_code, 69);
    EXPECT_EQ(trace(first.module), Lines{ext_csd_read()});
    EXPECT_EQ(device_state(first.module), before);
}

struct GroupFailure {
    std::string target; // the failing command: start of its trace line
    int occurrence;     // which of the download's commands starting so, from 1
    int ret;
    // Behind linux-6.12-sdhci (answering card), where a CMD23 before the
    // write goes as its sbc and a failed sbc hands back both records.
    bool linux_host = false;

    std::string name() const
    {
        return std::string(linux_host ? "linux " : "") + target + " #" +
               std::to_string(occurrence) + " -> " + std::to_string(ret);
    }
};

using GroupFailureTest = CaseTest<GroupFailure>;

// Whichever command of a group fails, --atomic prints what the default
// prints for it, sends nothing after it and leaves the device as the
// default does.
TEST_P(GroupFailureTest, FailsAsTheDefaultDoes)
{
    const GroupFailure &c = GetParam();
    e2e::RunResult runs[2];
    Lines traces[2];
    std::string shows[2];
    Bytes downloads[2];
    for (int atomic = 0; atomic < 2; atomic++) {
        const std::vector<std::string> host =
            c.linux_host ? std::vector<std::string>{"--host", "linux-6.12-sdhci",
                                                    "--stop-after-closed-write", "answer"}
                         : std::vector<std::string>{};
        FirstStage first("0", host);
        FirstStage reference("0", host);
        reference.mendora({});
        Lines all = command_lines(reference.module);
        int seen = 0;
        auto it = std::find_if(all.begin(), all.end(), [&](const std::string &l) {
            return l.rfind(c.target, 0) == 0 && ++seen == c.occurrence;
        });
        ASSERT_NE(it, all.end());
        first.module.fault(
            {"--at", std::to_string(it - all.begin() + 1), "--ret", std::to_string(c.ret)});
        runs[atomic] = first.mendora(atomic ? std::vector<std::string>{"--atomic"}
                                            : std::vector<std::string>{});
        traces[atomic] = without_multi_cmd(trace(first.module));
        shows[atomic] = device_state(first.module);
        downloads[atomic] = first.module.download();
    }
    EXPECT_NE(runs[0].out.find("FAIL\n"), std::string::npos);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].exit_code, runs[0].exit_code);
    EXPECT_EQ(traces[1], traces[0]);
    EXPECT_EQ(shows[1], shows[0]);
    EXPECT_EQ(downloads[1], downloads[0]);
}

std::vector<GroupFailure> group_failures()
{
    std::vector<GroupFailure> cases;
    for (int ret : {-1, 5}) {
        for (int chunk : {1, 2}) {
            for (const char *target :
                 {"CMD6 arg=0x031e0100", "CMD23 ", "CMD25 ", "CMD13 ", "CMD6 arg=0x031e0000"})
                cases.push_back({target, chunk, ret});
        }
    }
    for (const char *target : {"CMD23 ", "CMD25 "})
        cases.push_back({target, 1, -1, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, GroupFailureTest, cases_in(group_failures()), CaseName());

// Behind a host that adds a stop command to a lone CMD25 and a card that
// takes it as JEDEC says, the default fails at its first chunk; --atomic
// puts CMD23 and CMD25 in one request, where the kernel makes CMD23 the
// write's sbc, and completes.
TEST(AtomicTest, StrictCardBehindLinuxHostNeedsAtomic)
{
    for (bool atomic : {false, true}) {
        SCOPED_TRACE(atomic ? "--atomic" : "default");
        FirstStage first("0",
                         {"--host", "linux-6.12-sdhci", "--stop-after-closed-write", "illegal"});
        e2e::RunResult r = first.mendora(atomic ? std::vector<std::string>{"--atomic"}
                                                : std::vector<std::string>{});
        const Lines t = trace(first.module);
        const bool stopped =
            std::count(t.begin(), t.end(), "host CMD12 arg=0x00000000 no response");
        if (atomic) {
            EXPECT_EQ(r.out, prompt(1) + "OK\n" + prompt(2) + "OK\n");
            EXPECT_FALSE(stopped);
            EXPECT_EQ(first.module.download(), kImage);
        } else {
            EXPECT_EQ(r.out, prompt(1) + "OK\n" + prompt(2) +
                                 "DARE eMMC : CMD25 Arg:0xffffffff Rsp0:0x00000900 "
                                 "Rsp1:0x00000000 Rsp2:0x00000000 Rsp3:0x00000000\n"
                                 "ioctl:MMC_WRITE_MULTIPLE_BLOCK fail\nFAIL\n");
            EXPECT_TRUE(stopped);
        }
    }
}

} // namespace
