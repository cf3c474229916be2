// SPDX-License-Identifier: MIT
// mendora's download against what goes wrong around it, end to end: an
// image file replaced after it was opened, image sizes the download cannot
// send, a signal at every command, a reader of its output that went away.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "tests/e2e/mendora_e2e.h"
#include "tests/support/case_name.h"

namespace
{

using namespace mendora_e2e;
namespace fs = std::filesystem;

const std::string kStage12 = prompt(1) + "OK\n" + prompt(2) + "OK\n";

// The image path as mendora builds it from its working directory.
std::string image_path(const e2e::VirtualModule &module, const std::string &name)
{
    return fs::canonical(module.dir()).string() + "/" + name;
}

// The image is swapped for a shorter file (renamed over it) while the
// download has it open, between its open and its size query: the EXT_CSD
// re-read in between is where mendora stops. Nothing of either file may go
// out.
TEST(ImageIdentity, FileRenamedOverAfterOpenIsNotSent)
{
    e2e::VirtualModule module({"--image-size", "1024"});
    const std::string image = image_path(module, kInterim4G);
    module.clear_trace();
    // Commands 1 to 8: the EXT_CSD read, step 1, the download's EXT_CSD read.
    e2e::Process run =
        module.start(e2e::mendora(), {module.state()}, {"--fault", "--at 8 --signal STOP"});
    ASSERT_TRUE(run.wait_stopped());
    const std::string other = module.dir() + "/other.bin";
    write_file(other, pattern(512, 7));
    fs::rename(other, image);
    run.resume();

    e2e::RunResult r = run.finish();
    EXPECT_EQ(r.out, prompt(1) + "OK\n" + prompt(2) + "ERROR: stat " + image + ":\nFAIL\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(command_lines(module),
              concat({{ext_csd_read()}, vendor_sequence(), {ext_csd_read()}}));
}

struct SizeCase {
    const char *name;
    uintmax_t size;
    bool final_stage; // step 4 instead of step 2
};

using UnsendableImageSize = CaseTest<SizeCase>;

// An empty image, and one the download's 32-bit count cannot hold (sparse
// files, so nothing is written to disk): the step fails right after the
// EXT_CSD re-read, and step 4 does not tell the operator the module is
// repaired.
TEST_P(UnsendableImageSize, StepFailsAfterTheExtCsdReread)
{
    const SizeCase &c = GetParam();
    e2e::VirtualModule module;
    const std::string image = image_path(module, due_image(module, c.final_stage));
    fs::resize_file(image, 0);
    fs::resize_file(image, c.size);
    module.clear_trace();

    e2e::RunResult r = module.mendora();

    const std::string failed = "ERROR: read " + image + ":\nFAIL\n";
    if (c.final_stage) {
        EXPECT_EQ(r.out, prompt(4) + failed);
        EXPECT_EQ(command_lines(module), Lines({ext_csd_read(), ext_csd_read()}));
    } else {
        EXPECT_EQ(r.out, prompt(1) + "OK\n" + prompt(2) + failed);
        EXPECT_EQ(command_lines(module),
                  concat({{ext_csd_read()}, vendor_sequence(), {ext_csd_read()}}));
    }
    EXPECT_EQ(r.exit_code, 0);
}

constexpr uintmax_t k4GiB = uintmax_t{1} << 32;

INSTANTIATE_TEST_SUITE_P(Sizes, UnsendableImageSize,
                         ::testing::Values(SizeCase{"interim_empty", 0, false},
                                           // The 32-bit count would wrap after the last chunk.
                                           SizeCase{"interim_4GiB_minus_511", k4GiB - 511, false},
                                           SizeCase{"final_4GiB_minus_1", k4GiB - 1, true},
                                           SizeCase{"interim_4GiB", k4GiB, false},
                                           SizeCase{"interim_4GiB_plus_1KiB", k4GiB + 1024, false},
                                           SizeCase{"final_empty", 0, true},
                                           SizeCase{"final_4GiB_plus_1KiB", k4GiB + 1024, true}),
                         CaseName());

struct KindCase {
    const char *name;
    void (*make)(const std::string &path);
};

using NotARegularImage = CaseTest<KindCase>;

// A FIFO (which would block an open for reading until a writer comes), a
// directory or a device under the image name: the step fails with "ERROR:
// stat" after the EXT_CSD re-read, at once, and no chunk goes out.
TEST_P(NotARegularImage, StepFailsWithoutBlocking)
{
    e2e::VirtualModule module;
    const std::string image = image_path(module, kInterim4G);
    fs::remove(image);
    GetParam().make(image);
    module.clear_trace();

    e2e::RunResult r = module.mendora();

    EXPECT_EQ(r.out,
              kStage12.substr(0, kStage12.rfind("OK\n")) + "ERROR: stat " + image + ":\nFAIL\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(command_lines(module),
              concat({{ext_csd_read()}, vendor_sequence(), {ext_csd_read()}}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularImage,
    ::testing::Values(
        KindCase{"fifo", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        KindCase{"directory", [](const std::string &p) { fs::create_directory(p); }},
        KindCase{"device", [](const std::string &p) { fs::create_symlink("/dev/null", p); }}),
    CaseName());

// The image grows by 200 bytes while the download runs (stopped in its
// first chunk): exactly the 5000 bytes measured at its start go out.
TEST(ImageSize, GrowthDuringTheDownloadIsNotSent)
{
    e2e::VirtualModule module({"--image-size", "5000", "--busy-polls", "0"});
    const std::string image = image_path(module, kInterim4G);
    const Bytes measured = module.image(kInterim4G);
    module.clear_trace();
    e2e::Process run =
        module.start(e2e::mendora(), {module.state()}, {"--fault", "--cmd 25 --signal STOP"});
    ASSERT_TRUE(run.wait_stopped());
    {
        std::ofstream grow(image, std::ios::binary | std::ios::app);
        grow << std::string(200, 'x');
    }
    run.resume();

    e2e::RunResult r = run.finish();
    EXPECT_EQ(r.out, kStage12);
    EXPECT_EQ(
        command_lines(module),
        concat({{ext_csd_read()}, vendor_sequence(), {ext_csd_read()}, ffu_download(measured)}));
}

// ---------------------------------------------------------------------------
// Signals.

// Step 4 with a two-chunk image and two status polls per chunk: the two
// EXT_CSD reads, then per chunk CMD6 (FFU mode), CMD23, CMD25, CMD13 x 2,
// CMD6 (normal mode).
class SignalDuringDownload : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        module_.set({"--rev", "interim", "--status", "1"});
        module_.clear_trace();
        fs::copy_file(module_.state(), pristine_);
        e2e::RunResult r = module_.mendora();
        ASSERT_EQ(r.out, prompt(4) + kStep4Done);
        clean_ = command_lines(module_);
        ASSERT_EQ(clean_.size(), 14u);
    }

    // Runs step 4 on a fresh copy with `faults`; returns how it ended.
    e2e::RunResult run_with(const std::string &faults)
    {
        fs::copy_file(pristine_, module_.state(), fs::copy_options::overwrite_existing);
        return module_.run(e2e::mendora(), {module_.state()}, "", {{"EMMCSIM_FAULT", faults}});
    }

    // The command that closes the FFU window command k falls in (the CMD6
    // back to normal mode), or k itself outside any window; counted from 1.
    size_t window_end(size_t k) const
    {
        const std::string enter = command(6, 0x031E0100, 0x1d);
        const std::string leave = command(6, 0x031E0000, 0x1d);
        size_t open = 0;
        for (size_t i = 1; i <= clean_.size(); ++i) {
            if (clean_[i - 1] == enter) {
                open = i;
            } else if (clean_[i - 1] == leave) {
                if (open != 0 && open <= k && k <= i)
                    return i;
                open = 0;
            }
        }
        return k;
    }

    // Running mendora again completes the step; when the signal came in the
    // last chunk's window, the image was all sent and the re-run finds the
    // device recovered.
    void expect_rerun_completes(size_t last_sent)
    {
        e2e::RunResult again = module_.mendora();
        EXPECT_EQ(again.out, last_sent == clean_.size()
                                 ? "MENDORA: This eMMC has been recovered by the Mendora\n"
                                 : prompt(4) + kStep4Done);
    }

    e2e::VirtualModule module_{{"--image-size", "1024", "--busy-polls", "1"}};
    std::string pristine_ = module_.dir() + "/pristine.emmc";
    Lines clean_;
};

// A signal at every command, the four signals that end a run taking turns
// (each lands inside both chunks' windows, SIGQUIT on a closing CMD6,
// SIGINT and SIGTERM on the EXT_CSD reads outside them): inside a chunk's
// FFU window the run goes on to the CMD6 that leaves FFU mode and ends by
// the signal there; outside a window it ends at once. The device is never
// left in FFU mode, and running mendora again finishes the step.
TEST_F(SignalDuringDownload, EndsByTheSignalOnceTheWindowIsClosed)
{
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (size_t k = 1; k <= clean_.size(); ++k) {
        const int sig = signals[(k - 1) % 4];
        SCOPED_TRACE(std::string(sigabbrev_np(sig)) + " after command " + std::to_string(k) + ": " +
                     clean_[k - 1]);
        e2e::RunResult r =
            run_with("--at " + std::to_string(k) + " --signal " + std::to_string(sig));

        EXPECT_EQ(r.term_signal, sig);
        const size_t last = window_end(k);
        EXPECT_EQ(command_lines(module_), Lines(clean_.begin(), clean_.begin() + last));
        EXPECT_NE(module_.show().find("ffu mode: off"), std::string::npos);
        EXPECT_EQ(r.out, k == 1 ? "" : prompt(4));
        expect_rerun_completes(last);
    }
}

// AddressSanitizer's runtime handles SIGSEGV, SIGBUS and SIGFPE itself: the
// held signal, once let through, ends the run with its report and exit
// status instead of the signal. The window is kept all the same.
static bool sanitizer_owns(int sig)
{
#if defined(__SANITIZE_ADDRESS__)
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE;
#else
    (void)sig;
    return false;
#endif
}

// qemu-user keeps the host's last real-time signal for itself and cannot
// deliver the guest's SIGRTMAX, so under the emulator it is not tried.
static bool emulator_delivers(int sig)
{
    return e2e::emulator().empty() || sig != SIGRTMAX;
}

// Every other signal that ends a run by default waits for the window as
// well, real-time signals included; a program fault's signals are held
// when another process sends them. The signal comes with the first
// chunk's CMD23, command 4.
TEST_F(SignalDuringDownload, EveryTerminatingSignalWaitsForTheWindow)
{
    const int signals[] = {SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                           SIGPWR,  SIGIO,   SIGSTKFLT, SIGSYS,    SIGSEGV, SIGBUS,  SIGILL,
                           SIGFPE,  SIGTRAP, SIGABRT,   SIGRTMIN,  SIGRTMAX};
    for (int sig : signals) {
        if (!emulator_delivers(sig))
            continue;
        SCOPED_TRACE(sigabbrev_np(sig) != nullptr ? sigabbrev_np(sig) : std::to_string(sig));
        e2e::RunResult r = run_with("--at 4 --signal " + std::to_string(sig));

        if (!sanitizer_owns(sig)) {
            EXPECT_EQ(r.term_signal, sig);
        }
        EXPECT_EQ(command_lines(module_), Lines(clean_.begin(), clean_.begin() + window_end(4)));
        EXPECT_NE(module_.show().find("ffu mode: off"), std::string::npos);
    }
}

// A command failing later in the same window closes it: the run ends by
// the held signal right after the failed command.
TEST_F(SignalDuringDownload, FailedCommandClosesTheWindow)
{
    struct Case {
        size_t signal_at, fail_at;
    };
    // Chunk 0 is commands 3 to 8: CMD6, CMD23, CMD25, CMD13, CMD13, CMD6.
    for (Case c : {Case{3, 4}, Case{3, 5}, Case{4, 6}, Case{5, 8}, Case{9, 13}}) {
        SCOPED_TRACE("SIGTERM after command " + std::to_string(c.signal_at) + ", command " +
                     std::to_string(c.fail_at) + " fails");
        e2e::RunResult r = run_with("--at " + std::to_string(c.signal_at) + " --signal TERM;--at " +
                                    std::to_string(c.fail_at));

        EXPECT_EQ(r.term_signal, SIGTERM);
        Lines sent = command_lines(module_);
        ASSERT_EQ(sent.size(), c.fail_at);
        EXPECT_NE(sent.back().find(" ret=-1"), std::string::npos) << sent.back();
        expect_rerun_completes(c.fail_at);
    }
}

using StopSignalInWindow = ::testing::TestWithParam<int>;

// Ctrl-Z (or a background read or write on the terminal) in the first
// chunk's window, at the third CMD6: the run stops only once the device is
// back in normal mode, and when continued it completes the stage.
TEST_P(StopSignalInWindow, StopsOnceTheWindowIsClosed)
{
    const int sig = GetParam();
    e2e::VirtualModule module({"--image-size", "1024", "--busy-polls", "0"});
    const Bytes image = module.image(kInterim4G);
    module.clear_trace();
    e2e::Spawn how;
    how.own_process_group = true;
    e2e::Process run =
        module.start(e2e::mendora(), {module.state()},
                     {"--fault", "--cmd 6 --nth 3 --signal " + std::to_string(sig)}, how);
    ASSERT_TRUE(run.wait_stopped());

    EXPECT_NE(module.show().find("ffu mode: off"), std::string::npos) << module.show();
    EXPECT_EQ(command_lines(module),
              concat({{ext_csd_read()},
                      vendor_sequence(),
                      {ext_csd_read()},
                      ffu_chunk(Bytes(image.begin(), image.begin() + 512))}));
    run.resume();
    e2e::RunResult r = run.finish();
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.out, kStage12);
    EXPECT_EQ(command_lines(module),
              concat({{ext_csd_read()}, vendor_sequence(), {ext_csd_read()}, ffu_download(image)}));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalInWindow, ::testing::Values(SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const auto &info) { return std::string(sigabbrev_np(info.param)); });

// mendora's output goes to a pipe nobody reads (mendora ... | head -0): the
// write fails, and the run still completes its stage.
TEST(BrokenPipe, RunCompletesTheStage)
{
    e2e::VirtualModule module({"--image-size", "700"});
    e2e::Spawn how;
    how.stdout_reader_gone = true;

    e2e::RunResult r = module.start(e2e::mendora(), {module.state()}, {}, how).finish();

    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 0);
    const std::string device = module.show();
    EXPECT_NE(device.find("revision: interim\n"), std::string::npos) << device;
    EXPECT_NE(device.find("status: 0\n"), std::string::npos) << device;
}

} // namespace
