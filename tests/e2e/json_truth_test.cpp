// SPDX-License-Identifier: MIT
// What the machine-readable modes promise beyond the text: a run whose
// output could not be written (a full disk, a reader that went away) says so
// with status 74 instead of its outcome; a --json run that a signal
// interrupts still leaves its one document, true as far as the run got, and
// then ends by that signal; --metrics-file replaces only its own earlier
// metrics, never after an interrupted check; and mendora's `next` comes
// from the state the device shows after the stage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sim/unique_fd.h"
#include "tests/e2e/json_e2e.h"
#include "tests/e2e/program_case.h"
#include "tests/support/case_name.h"

namespace
{

using namespace json_e2e;

using LostOutput = CaseTest<ProgramCase>;

// Standard output on /dev/full: every write fails, and no outcome passes
// for a result.
TEST_P(LostOutput, FullDiskEndsWithStatus74)
{
    const ProgramCase &c = GetParam();
    e2e::VirtualModule module;
    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
    for (const std::string &word : module.run_argv(c.program(), c.args(module.state())))
        argv.push_back(word);

    e2e::RunResult r = e2e::run(argv, module.dir());

    EXPECT_EQ(r.exit_code, 74);
    EXPECT_EQ(r.err,
              c.program_name() + ": write error on standard output: No space left on device\n");
}

// Standard output into a pipe whose reader has gone (PROGRAM | head -0):
// the same message and status, never death by SIGPIPE.
TEST_P(LostOutput, ClosedPipeEndsWithStatus74)
{
    const ProgramCase &c = GetParam();
    e2e::VirtualModule module;
    e2e::Spawn how;
    how.stdout_reader_gone = true;

    e2e::RunResult r = module.start(c.program(), c.args(module.state()), {}, how).finish();

    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 74);
    EXPECT_EQ(r.err, c.program_name() + ": write error on standard output: Broken pipe\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, LostOutput,
                         ::testing::Values(ProgramCase{false, {"--json"}, ""},
                                           ProgramCase{false, {"--metrics"}, ""},
                                           ProgramCase{true, {"--dry-run"}, ""},
                                           ProgramCase{true, {"--dry-run", "--json"}, ""},
                                           ProgramCase{true, {"--json"}, ""}),
                         CaseName());

struct InterruptCase {
    const char *name;
    bool mendora;
    std::vector<std::string> set; // `emmcsim set` options, none for a module as shipped
    const char *fault;            // `emmcsim run --fault` spec
    int sig;
    const char *stage; // mendora: the stage's id
    json steps;        // mendora: the stage's steps that reached their verdict
    const char *next;  // mendora
};

using Interrupted = CaseTest<InterruptCase>;

// The document holds what text mode would have printed by then, no verdict
// of a step or a stage that did not reach it, and a `next` that the device
// still bears out: the state read at the start while the stage had sent
// nothing, "unknown" once it had.
TEST_P(Interrupted, LeavesOneTrueDocumentThenEndsByTheSignal)
{
    const InterruptCase &c = GetParam();
    e2e::VirtualModule module, text_module;
    if (!c.set.empty()) {
        module.set(c.set);
        text_module.set(c.set);
    }
    const std::string program = c.mendora ? e2e::mendora() : e2e::lockscan();
    e2e::RunResult r =
        module.start(program, {"--json", module.state()}, {"--fault", c.fault}).finish();
    e2e::RunResult text =
        text_module.start(program, {text_module.state()}, {"--fault", c.fault}).finish();

    EXPECT_EQ(r.term_signal, c.sig);
    EXPECT_EQ(text.term_signal, c.sig);
    json doc = json::parse(r.out); // one document, whole
    EXPECT_EQ(doc["outcome"], "interrupted");
    EXPECT_EQ(doc["exit_status"], 128 + c.sig);
    // The exit status is the signal's: check the rest against the schema.
    e2e::RunResult as_if_exited = r;
    as_if_exited.exit_code = 128 + c.sig;
    document(as_if_exited, c.mendora ? "mendora-1" : "lockscan-1");
    if (c.mendora) {
        EXPECT_EQ(strings(doc["output"]), lines_of(text.out));
        EXPECT_EQ(doc["stage"]["id"], c.stage);
        EXPECT_EQ(doc["stage"]["steps"], c.steps);
        EXPECT_TRUE(doc["stage"]["result"].is_null());
        EXPECT_EQ(doc["next"], c.next);
        EXPECT_TRUE(doc["state_after"].is_null());
        // Never left in FFU mode, and nothing sent after the signal but
        // what closes the window it arrived in.
        EXPECT_NE(module.show().find("ffu mode: off\n"), std::string::npos);
        EXPECT_EQ(module.trace(), text_module.trace());
    }
}

const json kStep1Ok = json::array({{{"step", 1}, {"result", "ok"}}});
const std::vector<std::string> kStep3Due = {"--rev", "interim", "--status", "0"};

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    ::testing::Values(
        // Right after the EXT_CSD read: nothing of the stage went out.
        InterruptCase{"StateReadInt",
                      true,
                      {},
                      "--at 1 --signal INT",
                      SIGINT,
                      "first-stage",
                      json::array(),
                      "first-stage"},
        // The third CMD6 opens the first chunk's FFU window.
        InterruptCase{"DownloadInt",
                      true,
                      {},
                      "--cmd 6 --nth 3 --signal INT",
                      SIGINT,
                      "first-stage",
                      kStep1Ok,
                      "unknown"},
        InterruptCase{"DownloadTerm",
                      true,
                      {},
                      "--cmd 25 --nth 3 --signal TERM",
                      SIGTERM,
                      "first-stage",
                      kStep1Ok,
                      "unknown"},
        InterruptCase{"VendorStepHup",
                      true,
                      {},
                      "--at 2 --signal HUP",
                      SIGHUP,
                      "first-stage",
                      json::array(),
                      "unknown"},
        // Step 3's last command, before its pause: the device has moved on
        // to step 4, and text mode ends before "OK".
        InterruptCase{"PowerOffPauseInt", true, kStep3Due, "--at 4 --signal INT", SIGINT,
                      "power-off-notification", json::array(), "unknown"},
        InterruptCase{
            "HealthReadQuit", false, {}, "--at 3 --signal QUIT", SIGQUIT, "", json(), ""}),
    CaseName());

// The dry run reads EXT_CSD and nothing else: a signal after that read ends
// it with a document the shipped schema accepts.
TEST(InterruptedDryRun, DocumentFollowsTheSchema)
{
    e2e::VirtualModule module;
    e2e::RunResult r = module
                           .start(e2e::mendora(), {"--dry-run", "--json", module.state()},
                                  {"--fault", "--cmd 8 --signal TERM"})
                           .finish();

    EXPECT_EQ(r.term_signal, SIGTERM);
    e2e::RunResult as_if_exited = r;
    as_if_exited.exit_code = 128 + SIGTERM;
    json doc = document(as_if_exited, "mendora-1");
    EXPECT_EQ(doc["outcome"], "interrupted");
    EXPECT_TRUE(doc["dry_run"]);
    EXPECT_EQ(doc["next"], "first-stage");
}

// The program a process runs: argv[0], or in a cross build the first word
// after the emulator's own and the -E settings emmcsim run gives it (before
// that exec the same emulator runs emmcsim itself).
std::string program_run_by(const std::string &proc)
{
    std::ifstream in(proc + "/cmdline");
    std::vector<std::string> argv;
    for (std::string word; std::getline(in, word, '\0');)
        argv.push_back(word);
    std::istringstream emulator(e2e::emulator());
    size_t i = std::distance(std::istream_iterator<std::string>(emulator),
                             std::istream_iterator<std::string>());
    if (i > 0) {
        while (i + 1 < argv.size() && argv[i] == "-E")
            i += 2;
    }
    return i < argv.size() ? argv[i] : std::string();
}

// Waits until the process pid runs `program` and has `file` open: the run
// has armed its signal handlers and is at the device's lock. False when it
// ended first.
bool wait_until_open(int pid, const std::string &program, const std::string &file)
{
    namespace fs = std::filesystem;
    const std::string proc = "/proc/" + std::to_string(pid);
    for (;;) {
        std::string stat;
        if (!std::getline(std::ifstream(proc + "/stat"), stat) ||
            stat.compare(stat.rfind(')'), 3, ") Z") == 0)
            return false;
        std::error_code ec;
        if (program_run_by(proc) == program) {
            for (const auto &fd : fs::directory_iterator(proc + "/fd", ec))
                if (fs::equivalent(fd.path(), file, ec))
                    return true;
        }
        ::usleep(1000); // polled: the program gives no sign of its own here
    }
}

// Ctrl-C while another run holds the device: the --json run ends at once,
// without the busy line it would print after about five seconds.
TEST(InterruptedLockWait, EndsAtOnce)
{
    for (bool mendora : {true, false}) {
        SCOPED_TRACE(mendora ? "mendora" : "lockscan");
        e2e::VirtualModule module(e2e::VirtualModule::Options{{}, true, false}); // real sleeps
        UniqueFd held(::open(module.state().c_str(), O_RDONLY | O_CLOEXEC));     // not the run's
        ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
        const std::string program = mendora ? e2e::mendora() : e2e::lockscan();
        e2e::Process run = module.start(program, {"--json", module.state()});
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_until_open(run.pid(), program, module.state()));
        ::kill(run.pid(), SIGINT);
        e2e::RunResult r = run.finish();

        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
        EXPECT_EQ(r.term_signal, SIGINT) << r.err;
        json doc = json::parse(r.out);
        EXPECT_EQ(doc["outcome"], "interrupted");
        EXPECT_EQ(doc["output"], json::array());
    }
}

// ---------------------------------------------------------------------------
// --metrics-file.

std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The directory's entries other than the module's own files.
std::vector<std::string> other_entries(const e2e::VirtualModule &module)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(module.dir())) {
        const std::string name = entry.path().filename().string();
        if (name != "module.emmc" && name.rfind("FW_", 0) != 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

const char kEarlierMetrics[] = "# HELP lockscan_check_timestamp_seconds earlier\n";

// A check interrupted after its last command never publishes: the
// earlier metrics stay as they were, and no file is left beside them.
TEST(MetricsFile, InterruptedCheckLeavesTheFileAsItWas)
{
    e2e::VirtualModule module;
    const std::string prom = module.dir() + "/lockscan.prom";
    std::ofstream(prom) << kEarlierMetrics;

    e2e::RunResult r =
        module
            .start(e2e::lockscan(), {"--json", "--metrics-file", prom, module.state()},
                   {"--fault", "--cmd 8 --signal TERM"})
            .finish();

    EXPECT_EQ(r.term_signal, SIGTERM);
    EXPECT_EQ(json::parse(r.out)["outcome"], "interrupted");
    EXPECT_EQ(file_text(prom), kEarlierMetrics);
    EXPECT_EQ(other_entries(module), std::vector<std::string>{"lockscan.prom"});
}

struct MetricsTargetCase {
    const char *name;
    // Puts something at path (nothing for none) in dir; returns what
    // file_text then reads there, to compare after the run.
    std::string (*make)(const std::string &path, const std::string &dir);
    bool replaced;
    const char *refusal; // the message's end when refused
};

using MetricsTarget = CaseTest<MetricsTargetCase>;

// The file is created, or replaces an earlier exposition (or an empty
// file); anything else a mistyped path could name is left alone, and the
// run ends with 73, which its document says too.
TEST_P(MetricsTarget, ReplacesOnlyAnEarlierExposition)
{
    const MetricsTargetCase &c = GetParam();
    e2e::VirtualModule module;
    const std::string prom = module.dir() + "/target";
    const std::string before = c.make(prom, module.dir());
    struct stat st_before = {};
    const bool existed = ::lstat(prom.c_str(), &st_before) == 0;

    e2e::RunResult r =
        module.run(e2e::lockscan(), {"--json", "--metrics-file", prom, module.state()});
    json doc = document(r, "lockscan-1");

    EXPECT_EQ(doc["outcome"], "at-risk");
    struct stat st_after = {};
    ASSERT_EQ(::lstat(prom.c_str(), &st_after), 0);
    if (c.replaced) {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(S_ISREG(st_after.st_mode));
        EXPECT_EQ(file_text(prom).rfind("# HELP lockscan_check_timestamp_seconds ", 0), 0u);
    } else {
        EXPECT_EQ(r.exit_code, 73);
        EXPECT_EQ(r.err, "lockscan: will not replace " + prom + ": " + c.refusal + "\n");
        ASSERT_TRUE(existed);
        EXPECT_EQ(st_after.st_mode, st_before.st_mode);
        EXPECT_EQ(st_after.st_ino, st_before.st_ino);
        if (S_ISREG(st_after.st_mode)) {
            EXPECT_EQ(file_text(prom), before);
        }
    }
    EXPECT_EQ(other_entries(module), std::vector<std::string>{"target"});
}

std::string write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, MetricsTarget,
    ::testing::Values(MetricsTargetCase{"Absent",
                                        [](const std::string &, const std::string &) {
                                            return std::string();
                                        },
                                        true, ""},
                      MetricsTargetCase{"Empty",
                                        [](const std::string &path, const std::string &) {
                                            return write_text(path, "");
                                        },
                                        true, ""},
                      MetricsTargetCase{"EarlierExposition",
                                        [](const std::string &path, const std::string &) {
                                            return write_text(path, kEarlierMetrics);
                                        },
                                        true, ""},
                      MetricsTargetCase{"Fifo",
                                        [](const std::string &path, const std::string &) {
                                            EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
                                            return std::string();
                                        },
                                        false, "a FIFO, not a regular file"},
                      // A link to a character device: the link is refused as such.
                      MetricsTargetCase{"LinkToCharacterDevice",
                                        [](const std::string &path, const std::string &) {
                                            EXPECT_EQ(::symlink("/dev/null", path.c_str()), 0);
                                            return std::string();
                                        },
                                        false, "a symbolic link, not a regular file"},
                      // Another module's state file, as a mistyped path may name it.
                      MetricsTargetCase{"OtherProgramsFile",
                                        [](const std::string &path, const std::string &) {
                                            e2e::VirtualModule other;
                                            std::filesystem::copy_file(other.state(), path);
                                            return file_text(path);
                                        },
                                        false, "it does not hold metrics of lockscan"}),
    CaseName());

struct NotMovedCase {
    const char *name;
    std::vector<std::string> set; // `emmcsim set` options, none for a module as shipped
    const char *stage;
    const char *outcome;
    int exit_status;
    const char *next;
};

using NotMoved = CaseTest<NotMovedCase>;

// With images that take effect at the next power cycle, the device shows
// after the stage what it showed before. Before the last stage that is the
// maker's case (no power cycle pushes a repair on); after the final stage
// it is the power cycle that ends the procedure. The JSON run sent one
// EXT_CSD read more than text mode.
TEST_P(NotMoved, NextFollowsTheProcedure)
{
    const NotMovedCase &c = GetParam();
    e2e::VirtualModule text_module({"--activation", "power-cycle"});
    e2e::VirtualModule json_module({"--activation", "power-cycle"});
    if (!c.set.empty()) {
        text_module.set(c.set);
        json_module.set(c.set);
    }
    text_module.clear_trace();
    json_module.clear_trace();
    e2e::RunResult text = text_module.mendora();
    e2e::RunResult r = json_module.run(e2e::mendora(), {"--json", json_module.state()});
    json doc = document(r, "mendora-1");

    EXPECT_EQ(doc["stage"]["id"], c.stage);
    EXPECT_EQ(doc["stage"]["result"], "ok");
    EXPECT_EQ(doc["outcome"], c.outcome);
    EXPECT_EQ(r.exit_code, c.exit_status);
    EXPECT_EQ(doc["next"], c.next);
    EXPECT_TRUE(doc["identity"].is_null()); // a state file has no sysfs directory
    EXPECT_EQ(doc["state_after"], doc["state"]);
    EXPECT_EQ(strings(doc["output"]), lines_of(text.out));
    const std::string text_trace = text_module.trace(), json_trace = json_module.trace();
    EXPECT_EQ(json_trace.substr(0, text_trace.size()), text_trace);
    const std::string extra = json_trace.substr(std::min(text_trace.size(), json_trace.size()));
    EXPECT_EQ(extra.rfind("CMD8 ", 0), 0u) << extra;
    EXPECT_EQ(std::count(extra.begin(), extra.end(), '\n'), 1) << extra;
}

INSTANTIATE_TEST_SUITE_P(
    Stages, NotMoved,
    ::testing::Values(
        NotMovedCase{"FirstStage", {}, "first-stage", "stage-not-taken", 7, "contact-maker"},
        NotMovedCase{"FinalStage",
                     {"--rev", "interim", "--status", "1"},
                     "final-stage",
                     "stage-done",
                     1,
                     "power-cycle"}),
    CaseName());

// Step 1's first vendor command never reaches the device although the
// driver says it went out: both steps print OK, and the device then
// reports the failed procedure (status 2). The device's word decides.
TEST(Next, ContactTheMakerWhenTheDeviceReportsTheRepairFailed)
{
    e2e::VirtualModule module;
    e2e::RunResult r = module.run(e2e::mendora(), {"--json", module.state()}, "",
                                  {{"EMMCSIM_FAULT", "--cmd 56 --ret 0"}});
    json doc = document(r, "mendora-1");

    EXPECT_EQ(doc["stage"]["result"], "ok");
    EXPECT_EQ(doc["state_after"]["status_byte"], 2);
    EXPECT_EQ(doc["outcome"], "repair-failed");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(doc["next"], "contact-maker");
}

// With the default activation the device moves at once, and each run's
// `next` is the stage the following run then performs.
TEST(Next, FollowsTheDevice)
{
    e2e::VirtualModule module;
    std::vector<std::string> done;
    for (int run = 0; run < 4; run++) {
        json doc = document(module.run(e2e::mendora(), {"--json", module.state()}), "mendora-1");
        const std::string stage = doc["stage"]["id"];
        if (!done.empty()) {
            EXPECT_EQ(stage == "recovered" ? "nothing" : stage, done.back());
        }
        done.push_back(doc["next"]);
        EXPECT_EQ(doc["state_after"].is_null(), stage == "recovered");
    }
    EXPECT_EQ(done, (std::vector<std::string>{"power-off-notification", "final-stage", "nothing",
                                              "nothing"}));
}

} // namespace
