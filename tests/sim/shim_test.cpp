// SPDX-License-Identifier: MIT
// The shim inside a real process: commands through libc ioctl on a state
// file, pass-through on a plain file, faults and power loss that fire once.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/case_name.h"
#include "tests/support/e2e.h"

namespace
{

const std::string kExtCsd = "8,0,0xb5,r,512";
// Bits 16 to 31 of the argument carry the card's relative address, here 1. Flags 0x15 describe an
// R1 response; the SWITCH commands below use 0x1d, the same bits plus busy signalling.
const std::string kStatus = "13,0x10000,0x15";
const std::string kAppCmd = "55,0x10000,0x95";

// shim_probe takes the file as its first argument, so it goes in front of the commands; with no
// file given that is the module's state file. The empty directory argument makes
// VirtualModule::run fall back to the module's own directory.
e2e::RunResult probe(const e2e::VirtualModule &m, std::vector<std::string> commands,
                     const std::string &file = "", const e2e::Env &env = {})
{
    commands.insert(commands.begin(), file.empty() ? m.state() : file);
    return m.run(SHIM_PROBE, commands, "", env);
}

TEST(Shim, AnswersOnAStateFile)
{
    e2e::VirtualModule m;
    auto r = probe(m, {kExtCsd, kStatus, "17,0,0x15"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // 0x900 is card state 4 (transfer), held from bit 9 up, so 4 << 9 = 0x800, plus the ready bit
    // 0x100. shim_probe goes on after a failed ioctl, so a failure takes up one line of output and
    // does not end the run.
    EXPECT_EQ(r.out, "ret=0 errno=0 rsp0=0x00000900\n"
                     "ret=0 errno=0 rsp0=0x00000900\n"
                     "ret=-1 errno=ETIMEDOUT rsp0=0x00000000\n");
    // The failed command is traced too, with ret=-1. The data field shows the length and a digest
    // of the bytes read, and FillHandsOutTheReadData relies on the same digest.
    EXPECT_EQ(m.trace(),
              "CMD8 arg=0x00000000 flags=0xb5 write=0 acmd=0 blksz=512 blocks=1 sleep=0/0 "
              "timeout=0/0 pad=0 data=512:bc37959a ret=0 rsp0=0x00000900\n"
              "CMD13 arg=0x00010000 flags=0x15 write=0 acmd=0 blksz=0 blocks=0 sleep=0/0 "
              "timeout=0/0 pad=0 data=- ret=0 rsp0=0x00000900\n"
              "CMD17 arg=0x00000000 flags=0x15 write=0 acmd=0 blksz=0 blocks=0 sleep=0/0 "
              "timeout=0/0 pad=0 data=- ret=-1 rsp0=0x00000000\n");
}

TEST(Shim, PlainFileGetsTheKernelsAnswer)
{
    e2e::VirtualModule m;
    std::string plain = m.dir() + "/plain.bin";
    std::ofstream(plain) << std::string(4096, 'x');
    auto r = probe(m, {kExtCsd}, plain);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Under qemu-arm the answer comes from the emulator, which does not
    // translate MMC_IOC_CMD for its guest and says ENOSYS.
    const std::string kernel_errno = e2e::emulator().empty() ? "ENOTTY" : "ENOSYS";
    EXPECT_EQ(r.out, "ret=-1 errno=" + kernel_errno + " rsp0=0x00000000\n");
    // An empty trace shows that a command on a plain file is not recorded as card traffic.
    EXPECT_EQ(m.trace(), "");
}

// One fault and the output it leads to. Without a fault the four responses are 0x900, 0x920, 0x900
// and 0x900; the extra 0x20 is the bit with which the card acknowledges CMD55.
struct FaultCase {
    const char *name;
    std::vector<std::string> fault; // `emmcsim fault` options
    std::string expected;           // probe output for: status, appcmd, status, status
};

// gtest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// FaultCase; without it a failing case would be printed as raw bytes.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class FaultTest : public ::testing::TestWithParam<FaultCase>
{
};

// Each fault fires at its command only, and is gone for the second run.
TEST_P(FaultTest, FiresOnceAtItsCommand)
{
    e2e::VirtualModule m;
    m.fault(GetParam().fault);
    const std::vector<std::string> commands = {kStatus, kAppCmd, kStatus, kStatus};
    auto r = probe(m, commands);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, GetParam().expected);
    // A fault that has fired is gone from the state file, which is why the second run gives the
    // undisturbed responses.
    EXPECT_NE(m.show().find("faults: none"), std::string::npos);
    auto again = probe(m, commands);
    EXPECT_EQ(again.out, "ret=0 errno=0 rsp0=0x00000900\n"
                         "ret=0 errno=0 rsp0=0x00000920\n"
                         "ret=0 errno=0 rsp0=0x00000900\n"
                         "ret=0 errno=0 rsp0=0x00000900\n");
}

// Commands 1, 3 and 4 are CMD13 and command 2 is CMD55. --at 3 counts all commands while --cmd 13
// --nth 2 counts CMD13 alone, and both land on the third. --busy 2 is used up by two status polls
// and passes over the CMD55 between them; 0xe00 is state 7 (programming) without the ready bit.
// The last case reports success, so only the chosen response word shows that the fault fired.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(FaultCase{"NthCommand",
                                {"--at", "3", "--ret", "-1", "--errno", "EIO", "--rsp",
                                 "0xdead,1,2,3"},
                                "ret=0 errno=0 rsp0=0x00000900\n"
                                "ret=0 errno=0 rsp0=0x00000920\n"
                                "ret=-1 errno=EIO rsp0=0x0000dead\n"
                                "ret=0 errno=0 rsp0=0x00000900\n"},
                      FaultCase{"KthWithOpcode",
                                {"--cmd", "13", "--nth", "2", "--errno", "ETIMEDOUT"},
                                "ret=0 errno=0 rsp0=0x00000900\n"
                                "ret=0 errno=0 rsp0=0x00000920\n"
                                "ret=-1 errno=ETIMEDOUT rsp0=0x00000000\n"
                                "ret=0 errno=0 rsp0=0x00000900\n"},
                      FaultCase{"BusyPolls",
                                {"--busy", "2"},
                                "ret=0 errno=0 rsp0=0x00000e00\n"
                                "ret=0 errno=0 rsp0=0x00000920\n"
                                "ret=0 errno=0 rsp0=0x00000e00\n"
                                "ret=0 errno=0 rsp0=0x00000900\n"},
                      FaultCase{"SuccessWithChosenStatus",
                                {"--cmd", "55", "--ret", "0", "--rsp", "0x80000900"},
                                "ret=0 errno=0 rsp0=0x00000900\n"
                                "ret=0 errno=0 rsp0=0x80000900\n"
                                "ret=0 errno=0 rsp0=0x00000900\n"
                                "ret=0 errno=0 rsp0=0x00000900\n"}),
    CaseName());

TEST(Fault, PinnedByteIgnoresOneSwitch)
{
    e2e::VirtualModule m;
    m.fault({"--pin", "34"});
    // 0x03220100 is a SWITCH with access 3 (write byte), index 0x22 = 34 and value 1. It reports
    // success although the byte stays 0, so only reading the byte back reveals the pin.
    auto r = probe(m, {"6,0x03220100,0x1d"});
    EXPECT_EQ(r.out, "ret=0 errno=0 rsp0=0x00000900\n");
    EXPECT_EQ(m.ext_csd(34), 0u);
    // The same switch from a new process now sets the byte, because the first one used up the pin.
    probe(m, {"6,0x03220100,0x1d"});
    EXPECT_EQ(m.ext_csd(34), 1u);
}

TEST(Fault, EnvironmentFaultLastsOneRun)
{
    e2e::VirtualModule m;
    // The variable takes the fault options as one string. The fault does not go through the state
    // file, so none is listed there afterwards.
    auto r = probe(m, {kStatus, kStatus}, "", {{"EMMCSIM_FAULT", "--at 2 --errno EILSEQ"}});
    EXPECT_EQ(r.out, "ret=0 errno=0 rsp0=0x00000900\nret=-1 errno=EILSEQ rsp0=0x00000000\n");
    EXPECT_NE(m.show().find("faults: none"), std::string::npos);
}

TEST(Fault, FillHandsOutTheReadData)
{
    e2e::VirtualModule m;
    m.fault({"--cmd", "8", "--fill"});
    probe(m, {kExtCsd});
    // The digest equals that of the successful read in AnswersOnAStateFile, so the buffer was
    // filled with the register's real contents. The trace has to show this, as shim_probe does not
    // print the data.
    EXPECT_NE(m.trace().find("data=512:bc37959a ret=-1"), std::string::npos)
        << "the buffer holds the register although the ioctl failed";
}

TEST(Fault, PowerLossKillsBeforeTheCommandTakesEffect)
{
    e2e::VirtualModule m;
    m.fault({"--at", "2", "--power-loss"});
    // The first switch sets byte 34; the second, for byte 30 (0x1E), is the one the power loss
    // cuts off.
    auto r = probe(m, {"6,0x03220100,0x1d", "6,0x031E0100,0x1d", kStatus});
    EXPECT_EQ(r.term_signal, SIGKILL);
    // shim_probe flushes after each result, so the first line survives the SIGKILL.
    EXPECT_EQ(r.out, "ret=0 errno=0 rsp0=0x00000900\n");
    EXPECT_EQ(m.ext_csd(30), 0u) << "the killed command took effect";
    // The first switch had already set this byte to 1, so the 0 comes from the power loss.
    EXPECT_EQ(m.ext_csd(34), 0u) << "the power loss did not reset POWER_OFF_NOTIFICATION";
    std::string trace = m.trace();
    EXPECT_NE(trace.find("\npower-loss before CMD6 arg=0x031e0100\n"), std::string::npos) << trace;
    auto after = probe(m, {kStatus});
    EXPECT_EQ(after.exit_code, 0) << "the fault fired twice";
}

TEST(Fault, PowerLossBehindLinuxBringsTheKernelsCardInit)
{
    e2e::VirtualModule m({"--host", "linux-6.12-sdhci"});
    m.fault({"--at", "2", "--power-loss"});
    auto r = probe(m, {kStatus, "6,0x031E0100,0x1d"});
    EXPECT_EQ(r.term_signal, SIGKILL);
    // Nothing before the power goes; POWER_OFF_NOTIFICATION := 1 once the
    // card is initialised again.
    std::string trace = m.trace();
    // Both lines are matched as one string, so the host's own switch must directly follow the
    // power loss. Its argument 0x03220101 sets byte 34 to 1.
    EXPECT_NE(trace.find("\npower-loss before CMD6 arg=0x031e0100\nhost CMD6 arg=0x03220101 "),
              std::string::npos)
        << trace;
    // This argument would write 3 to byte 34, the notice of an orderly power-off, which a sudden
    // loss cannot give.
    EXPECT_EQ(trace.find("arg=0x03220301"), std::string::npos) << trace;
    EXPECT_EQ(m.ext_csd(34), 1u);
}

struct SignalCase {
    const char *name;
    std::string spec; // fault options, armed in the state file or for the run
    bool for_the_run; // EMMCSIM_FAULT rather than `emmcsim fault`
    int signal;
    // The full signal name as the trace prints it, whether spec gives the full name, the short one
    // or a number.
    std::string trace_name;
};

void PrintTo(const SignalCase &c, std::ostream *os)
{
    *os << c.name;
}

class SignalFault : public ::testing::TestWithParam<SignalCase>
{
};

// The device carries the command out, the trace records it and the signal,
// and the signal ends the program before its ioctl returns: the probe never
// prints that command's result.
TEST_P(SignalFault, ArrivesAfterTheCommandTookEffect)
{
    const SignalCase &c = GetParam();
    e2e::VirtualModule m;
    const std::string pon_on = "6,0x03220100,0x1d";
    e2e::Env env;
    if (c.for_the_run) {
        env.push_back({"EMMCSIM_FAULT", c.spec});
    } else {
        // m.fault wants separate words, while the environment variable takes the string unsplit.
        std::istringstream words(c.spec);
        m.fault({std::istream_iterator<std::string>(words), {}});
    }
    // The switch is the second command and the only CMD6, so --at 2, --cmd 6 and --cmd 6 --nth 1
    // all pick it.
    auto r = probe(m, {kStatus, pon_on, kStatus}, "", env);
    EXPECT_EQ(r.term_signal, c.signal) << r.err;
    EXPECT_EQ(r.out, "ret=0 errno=0 rsp0=0x00000900\n");
    EXPECT_EQ(m.ext_csd(34), 1u) << "the command did not take effect";
    std::string trace = m.trace();
    const std::string tail = "CMD6 arg=0x03220100 flags=0x1d write=0 acmd=0 blksz=0 blocks=0 "
                             "sleep=0/0 timeout=0/0 pad=0 data=- ret=0 rsp0=0x00000900\n"
                             "signal " +
                             c.trace_name + " after CMD6 arg=0x03220100\n";
    // Guards the subtraction below: with a shorter trace the unsigned difference would wrap and
    // substr would throw.
    ASSERT_GE(trace.size(), tail.size());
    // Since the trace must end here, this also shows that the third command was not issued.
    EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail) << trace;
    EXPECT_NE(m.show().find("faults: none"), std::string::npos);
    EXPECT_EQ(probe(m, {kStatus}).term_signal, 0) << "the fault fired twice";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalFault,
    ::testing::Values(
        SignalCase{"StateFaultByFullName", "--signal SIGINT --at 2", false, SIGINT, "SIGINT"},
        SignalCase{"RunFaultByShortName", "--cmd 6 --signal TERM", true, SIGTERM, "SIGTERM"},
        SignalCase{"NthOpcodeByNumber", "--cmd 6 --nth 1 --signal 1", false, SIGHUP, "SIGHUP"}),
    [](const ::testing::TestParamInfo<SignalCase> &info) { return std::string(info.param.name); });

// The instantiated cases register as Signals/SignalFault, so this plain TEST can use the fixture's
// name without a clash.
TEST(SignalFault, IsListedAndRefusedWhenIncomplete)
{
    e2e::VirtualModule m;
    m.fault({"--cmd", "25", "--nth", "3", "--signal", "QUIT"});
    EXPECT_EQ(m.emmcsim("fault", {"--list"}),
              "SIGQUIT at CMD25 number 3 from now, after the command\n");
    // Refused in turn are a signal with no command to attach to, an unknown name, the number 0,
    // and a signal combined with a return value or with a power loss.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--signal", "INT"},
                                         {"--at", "1", "--signal", "SIGBOGUS"},
                                         {"--at", "1", "--signal", "0"},
                                         {"--at", "1", "--signal", "INT", "--ret", "0"},
                                         {"--at", "1", "--signal", "INT", "--power-loss"}}) {
        // The two insertions at the front give emmcsim, fault, state file, options.
        // VirtualModule::emmcsim cannot be used here, as it reports a non-zero exit as a test
        // failure.
        bad.insert(bad.begin(), {"fault", m.state()});
        bad.insert(bad.begin(), e2e::emmcsim());
        auto r = e2e::run(bad);
        EXPECT_EQ(r.exit_code, 64) << bad.back();
        EXPECT_NE(r.err.find("emmcsim fault: "), std::string::npos) << r.err;
    }
    // The listing is unchanged, so the refused options neither replaced the armed fault nor added
    // one.
    EXPECT_EQ(m.emmcsim("fault", {"--list"}),
              "SIGQUIT at CMD25 number 3 from now, after the command\n");
}

TEST(Sleep, FastSleepIsTraced)
{
    if (!e2e::emulator().empty())
        GTEST_SKIP() << "/bin/sleep is a build-machine program: the cross-built shim cannot be "
                        "preloaded into it";
    e2e::VirtualModule m;
    auto r = m.run("/bin/sleep", {"30"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The trace holds the duration asked for, not the time that passed.
    EXPECT_EQ(m.trace(), "nanosleep 30.000000000\n");
}

} // namespace
