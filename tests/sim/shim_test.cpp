// The shim inside a real process: commands through libc ioctl on a state
// file, pass-through on a plain file, faults and power loss that fire once.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "case_name.h"
#include "e2e.h"

namespace
{

const std::string kExtCsd = "8,0,0xb5,r,512";
const std::string kStatus = "13,0x10000,0x15";
const std::string kAppCmd = "55,0x10000,0x95";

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
    EXPECT_EQ(r.out, "ret=0 errno=0 rsp0=0x00000900\n"
                     "ret=0 errno=0 rsp0=0x00000900\n"
                     "ret=-1 errno=ETIMEDOUT rsp0=0x00000000\n");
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
    EXPECT_EQ(m.trace(), "");
}

struct FaultCase {
    const char *name;
    std::vector<std::string> fault; // `emmcsim fault` options
    std::string expected;           // probe output for: status, appcmd, status, status
};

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
    EXPECT_NE(m.show().find("faults: none"), std::string::npos);
    auto again = probe(m, commands);
    EXPECT_EQ(again.out, "ret=0 errno=0 rsp0=0x00000900\n"
                         "ret=0 errno=0 rsp0=0x00000920\n"
                         "ret=0 errno=0 rsp0=0x00000900\n"
                         "ret=0 errno=0 rsp0=0x00000900\n");
}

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
    auto r = probe(m, {"6,0x03220100,0x1d"});
    EXPECT_EQ(r.out, "ret=0 errno=0 rsp0=0x00000900\n");
    EXPECT_EQ(m.ext_csd(34), 0u);
    probe(m, {"6,0x03220100,0x1d"});
    EXPECT_EQ(m.ext_csd(34), 1u);
}

TEST(Fault, EnvironmentFaultLastsOneRun)
{
    e2e::VirtualModule m;
    auto r = probe(m, {kStatus, kStatus}, "", {{"EMMCSIM_FAULT", "--at 2 --errno EILSEQ"}});
    EXPECT_EQ(r.out, "ret=0 errno=0 rsp0=0x00000900\nret=-1 errno=EILSEQ rsp0=0x00000000\n");
    EXPECT_NE(m.show().find("faults: none"), std::string::npos);
}

TEST(Fault, FillHandsOutTheReadData)
{
    e2e::VirtualModule m;
    m.fault({"--cmd", "8", "--fill"});
    probe(m, {kExtCsd});
    EXPECT_NE(m.trace().find("data=512:bc37959a ret=-1"), std::string::npos)
        << "the buffer holds the register although the ioctl failed";
}

TEST(Fault, PowerLossKillsBeforeTheCommandTakesEffect)
{
    e2e::VirtualModule m;
    m.fault({"--at", "2", "--power-loss"});
    auto r = probe(m, {"6,0x03220100,0x1d", "6,0x031E0100,0x1d", kStatus});
    EXPECT_EQ(r.term_signal, SIGKILL);
    EXPECT_EQ(r.out, "ret=0 errno=0 rsp0=0x00000900\n");
    EXPECT_EQ(m.ext_csd(30), 0u) << "the killed command took effect";
    EXPECT_EQ(m.ext_csd(34), 0u) << "the power loss did not reset POWER_OFF_NOTIFICATION";
    std::string trace = m.trace();
    EXPECT_NE(trace.find("\npower-loss before CMD6 arg=0x031e0100\n"), std::string::npos) << trace;
    auto after = probe(m, {kStatus});
    EXPECT_EQ(after.exit_code, 0) << "the fault fired twice";
}

TEST(Sleep, FastSleepIsTraced)
{
    if (!e2e::emulator().empty())
        GTEST_SKIP() << "/bin/sleep is a build-machine program: the cross-built shim cannot be "
                        "preloaded into it";
    e2e::VirtualModule m;
    auto r = m.run("/bin/sleep", {"30"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(m.trace(), "nanosleep 30.000000000\n");
}

} // namespace
