// SPDX-License-Identifier: MIT
// A failure at every command of the repair lifecycle. For every position of
// every run (mendora and lockscan, at each stage), a fresh copy of the
// stage's device gets that command failed, or the power cut just before it;
// the run must print what the failure pattern says and never crash, and
// re-running mendora must bring the device back to recovered, unless the
// procedure itself offers no way on.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

#include "tests/reliability/failure_pattern.h"
#include "tests/reliability/lifecycle.h"
#include "tests/reliability/sweep_tally.h"

namespace reliability
{
namespace
{

// Up to the failed k-th command, a run sends what the clean run sent.
bool same_commands(const std::vector<Command> &run, const std::vector<Command> &clean, size_t k)
{
    if (run.size() < k)
        return false;
    for (size_t i = 0; i < k; ++i)
        if (run[i].opcode != clean[i].opcode || run[i].arg != clean[i].arg ||
            run[i].write != clean[i].write)
            return false;
    return true;
}

class Sweep : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        lifecycle_ = std::make_unique<Lifecycle>();
    }
    static void TearDownTestSuite()
    {
        lifecycle_.reset();
    }
    // One position: the k-th command of `clean`, the run of `program` at
    // `stage`; `where` names it in messages.
    struct Position {
        const Stage &stage;
        Program program;
        const CleanRun &clean;
        size_t k;
        const std::string &where;
    };

    // Calls `at` for every command position of every run of the lifecycle,
    // then prints the summary and checks the figures.
    template <typename AtPosition>
    static void sweep(const char *name, const char *summary_file, AtPosition at)
    {
        Tally tally;
        for (const Stage &stage : lifecycle_->stages()) {
            for (Program program : {Program::Mendora, Program::Lockscan}) {
                const CleanRun &clean =
                    program == Program::Mendora ? stage.mendora : stage.lockscan;
                for (size_t k = 1; k <= clean.commands.size(); ++k) {
                    const std::string where = position(stage, program, k, clean.commands[k - 1]);
                    tally.tried++;
                    at(Position{stage, program, clean, k, where}, tally);
                }
            }
        }
        report(name, summary_file, tally);
    }

    static std::unique_ptr<Lifecycle> lifecycle_;
};

std::unique_ptr<Lifecycle> Sweep::lifecycle_;

TEST_F(Sweep, FailedCommandAtEveryPosition)
{
    const std::string cwd = lifecycle_->dir();
    sweep("fault sweep", "fault_sweep.txt", [&](const Position &p, Tally &tally) {
        const std::vector<Command> &clean = p.clean.commands;
        std::string state = lifecycle_->copy(p.stage, "fault.emmc");
        e2e::RunResult r = run(p.program, state, cwd, fail_at(p.k));
        // mendora sends nothing after a failed command; lockscan's
        // collection goes on with the next read. When the geometry read
        // fails, the page count is taken from the page still in the scratch
        // page, page 33, whose first byte is 0 here: no table pages are read.
        std::vector<Command> sent = commands_of(trace(state));
        const Command &failed = clean[p.k - 1];
        size_t want_sent = clean.size();
        if (p.program == Program::Mendora)
            want_sent = p.k;
        else if (failed.opcode == 56 && failed.arg == 67)
            want_sent = 4;
        const std::string expected = expected_output(p.stage, p.program, p.k);
        bool ok = r.exit_code == 0 && r.term_signal == 0 && r.out == expected &&
                  sent.size() == want_sent && same_commands(sent, clean, p.k);
        EXPECT_EQ(r.exit_code, 0) << p.where << "\n" << r.err;
        EXPECT_EQ(r.term_signal, 0) << p.where;
        EXPECT_EQ(r.out, expected) << p.where;
        EXPECT_EQ(sent.size(), want_sent) << p.where;
        EXPECT_TRUE(same_commands(sent, clean, p.k)) << p.where;
        tally.as_specified += ok;

        std::string cycled = lifecycle_->dir() + "/fault-cycled.emmc";
        std::filesystem::copy_file(state, cycled,
                                   std::filesystem::copy_options::overwrite_existing);
        check_recovery(tally, p.where, state, cwd, "re-run at once", false);
        check_recovery(tally, p.where, cycled, cwd, "power cycle, re-run", true);
    });
}

TEST_F(Sweep, PowerLossAtEveryPosition)
{
    const std::string cwd = lifecycle_->dir();
    sweep("power-loss sweep", "power_loss_sweep.txt", [&](const Position &p, Tally &tally) {
        const Command &c = p.clean.commands[p.k - 1];
        std::string state = lifecycle_->copy(p.stage, "power-loss.emmc");
        e2e::RunResult r =
            run(p.program, state, cwd, "--at " + std::to_string(p.k) + " --power-loss");

        // Killed before the command took effect; what reached the operator
        // is the start of the clean run's output.
        std::vector<Command> seen = commands_of(trace(state));
        char note[80];
        std::snprintf(note, sizeof note, "power-loss before CMD%u arg=0x%08x", c.opcode, c.arg);
        bool ok = r.term_signal == SIGKILL && seen.size() == p.k - 1 &&
                  p.clean.out.compare(0, r.out.size(), r.out) == 0 &&
                  trace(state).find(note) != std::string::npos;
        EXPECT_EQ(r.term_signal, SIGKILL) << p.where;
        EXPECT_EQ(seen.size(), p.k - 1) << p.where;
        EXPECT_EQ(p.clean.out.substr(0, r.out.size()), r.out) << p.where;
        tally.as_specified += ok;

        // The device was power-cycled by the loss itself.
        check_recovery(tally, p.where, state, cwd, "power restored, re-run", false);
    });
}

} // namespace
} // namespace reliability
