// SPDX-License-Identifier: MIT
// The guards of a run, end to end: a program started without its standard
// streams never writes its text into the device, and one device serves one
// repair at a time (lockscan runs may share it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

#include "tests/e2e/lockscan_e2e.h"
#include "tests/e2e/mendora_e2e.h"

namespace
{

using namespace mendora_e2e;
namespace fs = std::filesystem;

const std::string kStage12 = prompt(1) + "OK\n" + prompt(2) + "OK\n";

std::string busy_line(const e2e::VirtualModule &module)
{
    return module.state() + " is in use by another run\n";
}

// Seconds the program paused, as fast sleep recorded it in the trace.
double seconds_slept(const e2e::VirtualModule &module)
{
    double total = 0;
    for (const std::string &line : trace(module))
        if (line.rfind("nanosleep ", 0) == 0)
            total += std::stod(line.substr(10));
    return total;
}

// ---------------------------------------------------------------------------
// Closed standard streams.

struct StreamScenario {
    const char *name;
    std::function<e2e::VirtualModule()> make;
    bool lockscan;
    std::string faults; // EMMCSIM_FAULT for the run
    size_t cwd_length;  // run from a directory path this long; 0: the module's
};

// Every health read of a 16-page report failing but the geometry read (the
// third), so that all table pages are still asked for: some 7 KiB of log
// lines, more than stdio's buffer.
std::string health_reads_failing()
{
    std::string faults;
    for (size_t k = 1; k <= lockscan_e2e::health_reads(16).size(); ++k)
        if (k != 3)
            faults += std::string(faults.empty() ? "" : ";") + "--at " + std::to_string(k);
    return faults;
}

const StreamScenario kFirstStage = {"mendora_first_stage",
                                    [] {
                                        return e2e::VirtualModule({"--image-size", "700"});
                                    },
                                    false, "", 0};
const StreamScenario kFailedWrite = {"mendora_failed_write",
                                     [] {
                                         return e2e::VirtualModule({"--image-size", "700"});
                                     },
                                     false, "--cmd 25 --nth 2", 0};
// Step 1 runs, then the working directory does not fit: the message goes to
// standard error.
const StreamScenario kCwdTooLong = {"mendora_cwd_too_long", [] { return e2e::VirtualModule(); },
                                    false, "", 260};
const StreamScenario kFailedReads = {
    "lockscan_failed_reads",
    [] { return lockscan_e2e::module_with_health(lockscan_e2e::health_file(16, 256, 10)); }, true,
    health_reads_failing(), 0};

struct ClosedCase {
    const StreamScenario &scenario;
    std::vector<int> closed; // descriptors the program starts without
};

void PrintTo(const ClosedCase &c, std::ostream *os)
{
    *os << c.scenario.name;
}

class ClosedStreams : public ::testing::TestWithParam<ClosedCase>
{
};

// The same run once with its streams and once without: the device's state
// file must come out byte for byte the same, trace included.
TEST_P(ClosedStreams, DeviceGetsOnlyTheCommands)
{
    const StreamScenario &scenario = GetParam().scenario;
    const std::vector<int> &closed = GetParam().closed;
    e2e::VirtualModule module = scenario.make();
    const std::string pristine = module.dir() + "/pristine.emmc";
    fs::copy_file(module.state(), pristine);
    e2e::Spawn how;
    how.env = {{"EMMCSIM_FAULT", scenario.faults}};
    if (scenario.cwd_length > 0)
        how.cwd = directory_of_length(module.dir(), scenario.cwd_length);
    const std::string program = scenario.lockscan ? e2e::lockscan() : e2e::mendora();

    e2e::RunResult open_run = module.start(program, {module.state()}, {}, how).finish();
    const std::string reference = e2e::read_file(module.state());
    bool prints_there = false;
    for (int fd : closed)
        prints_there |= (fd == 1 && !open_run.out.empty()) || (fd == 2 && !open_run.err.empty());
    ASSERT_TRUE(prints_there) << "the run prints nothing on the closed streams";

    fs::copy_file(pristine, module.state(), fs::copy_options::overwrite_existing);
    how.closed = closed;
    e2e::RunResult closed_run = module.start(program, {module.state()}, {}, how).finish();

    EXPECT_EQ(closed_run.exit_code, open_run.exit_code);
    EXPECT_EQ(closed_run.term_signal, 0);
    EXPECT_TRUE(e2e::read_file(module.state()) == reference)
        << "the state file differs from the run with open streams";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ClosedStreams,
    ::testing::Values(ClosedCase{kFirstStage, {1}}, ClosedCase{kFirstStage, {0, 1, 2}},
                      ClosedCase{kFailedWrite, {1}}, ClosedCase{kFailedWrite, {1, 2}},
                      ClosedCase{kCwdTooLong, {1}}, ClosedCase{kCwdTooLong, {2}},
                      ClosedCase{kCwdTooLong, {1, 2}}, ClosedCase{kFailedReads, {1}},
                      ClosedCase{kFailedReads, {0, 1, 2}}),
    [](const auto &info) {
        std::string name = info.param.scenario.name;
        for (int fd : info.param.closed)
            name += "_" + std::to_string(fd);
        return name;
    });

// ---------------------------------------------------------------------------
// One run per device.

// An open file description holding flock on the state file, as another
// run holds it on the device node.
class HeldLock
{
  public:
    HeldLock(const std::string &path, int operation) : fd_(::open(path.c_str(), O_RDONLY))
    {
        locked_ = fd_ >= 0 && ::flock(fd_, operation | LOCK_NB) == 0;
    }
    ~HeldLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    bool locked() const
    {
        return locked_;
    }

  private:
    int fd_;
    bool locked_ = false;
};

struct HeldLockCase {
    const char *name;
    int held; // LOCK_EX or LOCK_SH
    bool lockscan;
    bool busy;
};

void PrintTo(const HeldLockCase &c, std::ostream *os)
{
    *os << c.name;
}

class LockHeldElsewhere : public ::testing::TestWithParam<HeldLockCase>
{
};

// mendora wants the device to itself; lockscan shares it with other
// checks only.
TEST_P(LockHeldElsewhere, BusyUnlessBothOnlyRead)
{
    const HeldLockCase &c = GetParam();
    e2e::VirtualModule module;
    module.clear_trace();
    HeldLock held(module.state(), c.held);
    ASSERT_TRUE(held.locked());

    e2e::RunResult r = c.lockscan ? module.lockscan() : module.mendora();

    if (c.busy) {
        EXPECT_EQ(r.out, busy_line(module));
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(command_lines(module), Lines{});
        // It kept trying for about five seconds, long enough for udev's
        // probing to let go.
        EXPECT_GE(seconds_slept(module), 4.5);
        EXPECT_LE(seconds_slept(module), 5.0);
    } else {
        EXPECT_EQ(r.out, std::string(lockscan_e2e::kAtRisk));
        EXPECT_EQ(r.exit_code, 0);
    }
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Holders, LockHeldElsewhere,
                         ::testing::Values(HeldLockCase{"mendora_exclusive", LOCK_EX, false, true},
                                           HeldLockCase{"mendora_shared", LOCK_SH, false, true},
                                           HeldLockCase{"lockscan_exclusive", LOCK_EX, true, true},
                                           HeldLockCase{"lockscan_shared", LOCK_SH, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Two real runs: the one stopped in the middle of its work keeps the
// device; a second repair and a check are turned away, a second check is not.
TEST(ConcurrentRuns, SecondRepairAndCheckWaitForTheRepair)
{
    e2e::VirtualModule module({"--image-size", "700"});
    module.clear_trace();
    // Stopped after the first chunk's write, inside its FFU window.
    e2e::Process first =
        module.start(e2e::mendora(), {module.state()}, {"--fault", "--cmd 25 --signal STOP"});
    ASSERT_TRUE(first.wait_stopped());
    const Lines sent_so_far = command_lines(module);

    for (const std::string &program : {e2e::mendora(), e2e::lockscan()}) {
        e2e::RunResult second = module.run(program, {module.state()});
        EXPECT_EQ(second.out, busy_line(module)) << program;
        EXPECT_EQ(second.exit_code, 255) << program;
        EXPECT_EQ(command_lines(module), sent_so_far) << program << " sent a command";
    }

    first.resume();
    e2e::RunResult r = first.finish();
    EXPECT_EQ(r.out, kStage12);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(module.show().find("revision: interim\n"), std::string::npos);
}

TEST(ConcurrentRuns, ChecksShareTheDevice)
{
    auto module = lockscan_e2e::module_with_health("at-risk");
    e2e::Process first =
        module.start(e2e::lockscan(), {module.state()}, {"--fault", "--cmd 56 --signal STOP"});
    ASSERT_TRUE(first.wait_stopped());

    e2e::RunResult second = module.lockscan();
    EXPECT_EQ(second.out, lockscan_e2e::kAtRisk);
    EXPECT_EQ(second.exit_code, 0);

    first.resume();
    e2e::RunResult r = first.finish();
    EXPECT_EQ(r.out, lockscan_e2e::kAtRisk);
    EXPECT_EQ(r.exit_code, 0);
}

// lockscan started at every point of steps 1 and 2 (mendora stopped just
// after its k-th command) is turned away without sending anything; the
// repair goes on undisturbed and the module never reaches status 2.
TEST(ConcurrentRuns, LockscanAtEveryPositionOfTheFirstStage)
{
    e2e::VirtualModule module({"--image-size", "700", "--busy-polls", "1"});
    module.clear_trace();
    const std::string pristine = module.dir() + "/pristine.emmc";
    fs::copy_file(module.state(), pristine);
    ASSERT_EQ(module.mendora().out, kStage12);
    const Lines clean = command_lines(module);

    for (size_t k = 1; k <= clean.size(); ++k) {
        SCOPED_TRACE("mendora stopped after command " + std::to_string(k) + ": " + clean[k - 1]);
        fs::copy_file(pristine, module.state(), fs::copy_options::overwrite_existing);
        e2e::Process repair =
            module.start(e2e::mendora(), {module.state()},
                         {"--fault", "--at " + std::to_string(k) + " --signal STOP"});
        ASSERT_TRUE(repair.wait_stopped());

        e2e::RunResult check = module.lockscan();
        EXPECT_EQ(check.out, busy_line(module));
        EXPECT_EQ(check.exit_code, 255);

        repair.resume();
        e2e::RunResult r = repair.finish();
        EXPECT_EQ(r.out, kStage12);
        EXPECT_EQ(command_lines(module), clean) << "the trace interleaves another run's commands";
        const std::string device = module.show();
        EXPECT_NE(device.find("revision: interim\n"), std::string::npos) << device;
        EXPECT_NE(device.find("status: 0\n"), std::string::npos) << device;
    }
}

} // namespace
