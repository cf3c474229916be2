// SPDX-License-Identifier: MIT
// The simulator's own locking next to the programs' flock(2) on their device
// node: a program holding flock still gets its commands answered, and the
// shim and the CLI still exclude each other.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "sim/state_file.h"
#include "tests/support/e2e.h"

namespace
{

const std::string kExtCsd = "8,0,0xb5,r,512";
const std::string kStatus = "13,0x10000,0x15";
const std::string kAnswers = "ret=0 errno=0 rsp0=0x00000900\n"
                             "ret=0 errno=0 rsp0=0x00000900\n";

struct FlockCase {
    const char *name;
    int operation;   // LOCK_EX or LOCK_SH
    bool by_program; // the probe takes it on its own descriptor, else the test does
};

void PrintTo(const FlockCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProgramFlock : public ::testing::TestWithParam<FlockCase>
{
};

// Taken by the program itself, a conflicting lock would deadlock the shim in
// the program's own ioctl; the probe's alarm ends such a run with SIGALRM.
TEST_P(ProgramFlock, CommandsAreAnswered)
{
    const FlockCase &c = GetParam();
    e2e::VirtualModule m;
    std::vector<std::string> args = {m.state(), kExtCsd, kStatus};
    int held = -1;
    if (c.by_program) {
        args.insert(args.begin() + 1, c.operation == LOCK_EX ? "flock:ex" : "flock:sh");
    } else {
        held = ::open(m.state().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, c.operation | LOCK_NB), 0);
    }
    auto r = m.run(SHIM_PROBE, args);
    EXPECT_EQ(r.term_signal, 0) << "the probe hung in its ioctl";
    EXPECT_EQ(r.out, kAnswers) << r.err;
    if (r.term_signal == 0) {
        EXPECT_EQ(m.trace().find("CMD8 "), 0u) << "the CLI could not read the trace";
        m.fault({"--busy", "1"});
    }
    if (held >= 0) {
        int other = ::open(m.state().c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the test's flock was dropped";
        ::close(other);
        ::close(held);
    }
}

INSTANTIATE_TEST_SUITE_P(Locks, ProgramFlock,
                         ::testing::Values(FlockCase{"ExclusiveHeldByTest", LOCK_EX, false},
                                           FlockCase{"SharedHeldByTest", LOCK_SH, false},
                                           FlockCase{"ExclusiveHeldByProgram", LOCK_EX, true},
                                           FlockCase{"SharedHeldByProgram", LOCK_SH, true}),
                         [](const ::testing::TestParamInfo<FlockCase> &info) {
                             return std::string(info.param.name);
                         });

// Whether some process waits for a lock on the file `ino` (a "->" line of
// /proc/locks), polled for up to 30 seconds.
bool lock_waiter_on(ino_t ino)
{
    const std::string suffix = ":" + std::to_string(ino) + " ";
    for (int tries = 0; tries < 3000; ++tries) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find(" -> ") != std::string::npos && line.find(suffix) != std::string::npos)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct WaiterCase {
    const char *name;
    bool through_shim; // a program's command, else an emmcsim command
};

void PrintTo(const WaiterCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimulatorLock : public ::testing::TestWithParam<WaiterCase>
{
};

// While the device is locked the way emmcsim locks it for a command, both a
// program's command and another emmcsim command wait, then go ahead.
TEST_P(SimulatorLock, SerialisesShimAndCli)
{
    e2e::VirtualModule m;
    emmcsim::StateFile file = emmcsim::StateFile::open(m.state());
    struct stat st;
    ASSERT_EQ(::fstat(file.fd(), &st), 0);
    std::optional<emmcsim::StateFile::Lock> lock(std::in_place, file);

    auto waiter = std::async(std::launch::async, [&] {
        if (GetParam().through_shim)
            return m.run(SHIM_PROBE, {m.state(), kStatus});
        return e2e::run({e2e::emmcsim(), "power-cycle", m.state()});
    });
    const bool waited = lock_waiter_on(st.st_ino);
    emmcsim::DeviceState before;
    ASSERT_EQ(file.load(before), emmcsim::DecodeError::None);
    lock.reset();
    auto r = waiter.get();
    EXPECT_TRUE(waited) << "nothing waited for the lock";
    EXPECT_EQ(before.trace_len, 0u) << "the device changed under the lock";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(m.trace(), "");
}

INSTANTIATE_TEST_SUITE_P(Waiters, SimulatorLock,
                         ::testing::Values(WaiterCase{"ProgramCommand", true},
                                           WaiterCase{"EmmcsimCommand", false}),
                         [](const ::testing::TestParamInfo<WaiterCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
