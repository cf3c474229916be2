// SPDX-License-Identifier: MIT
// A stop signal at every command of mendora's runs through the repair
// lifecycle. SIGINT, SIGTERM, SIGHUP and SIGQUIT take turns from one
// position to the next. Inside a chunk's FFU window the run must carry on to
// the CMD6 that leaves FFU mode and end by the signal there; anywhere else
// it ends by the signal at once. The device is never left in FFU mode, the
// next run completes the stage, and re-running leads to a recovered device.
#include <csignal>
#include <gtest/gtest.h>
#include <memory>

#include "sim/state_file.h"
#include "tests/reliability/lifecycle.h"
#include "tests/reliability/sweep_tally.h"

namespace reliability
{
namespace
{

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// CMD6 SWITCH of MODE_CONFIG: into FFU mode and back to normal mode.
bool is_ffu_switch(const Command &c, uint32_t arg)
{
    return c.opcode == 6 && c.arg == arg;
}

// How many commands a run sends when the signal comes with its k-th: up to
// the CMD6 that closes the FFU window k falls in, or k outside a window.
size_t sent_with_signal_at(const std::vector<Command> &clean, size_t k)
{
    size_t open = 0;
    for (size_t i = 1; i <= clean.size(); ++i) {
        if (is_ffu_switch(clean[i - 1], 0x031E0100)) {
            open = i;
        } else if (is_ffu_switch(clean[i - 1], 0x031E0000)) {
            if (open != 0 && open <= k && k <= i)
                return i;
            open = 0;
        }
    }
    return k;
}

bool in_ffu_mode(const std::string &state)
{
    emmcsim::StateFile file = emmcsim::StateFile::open(state);
    emmcsim::StateFile::Lock lock(file);
    emmcsim::DeviceState st;
    file.load(st);
    return st.ext_csd[30] != 0; // MODE_CONFIG
}

bool same_commands(const std::vector<Command> &a, const std::vector<Command> &clean, size_t n)
{
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (a[i].opcode != clean[i].opcode || a[i].arg != clean[i].arg ||
            a[i].write != clean[i].write)
            return false;
    return true;
}

TEST(SignalSweep, StopSignalAtEveryPosition)
{
    Lifecycle lifecycle;
    const std::string cwd = lifecycle.dir();
    const std::vector<Stage> &stages = lifecycle.stages();
    Tally tally;
    for (size_t s = 0; s < stages.size(); ++s) {
        const Stage &stage = stages[s];
        const std::vector<Command> &clean = stage.mendora.commands;
        // What the next run prints once this stage's run had sent all its
        // commands: the next stage's run (the last stage just reports again).
        const std::string &done_out = stages[std::min(s + 1, stages.size() - 1)].mendora.out;
        for (size_t k = 1; k <= clean.size(); ++k) {
            const int sig = kSignals[(tally.tried) % 4];
            const std::string where =
                position(stage, Program::Mendora, k, clean[k - 1]) + " " + sigabbrev_np(sig);
            tally.tried++;
            std::string state = lifecycle.copy(stage, "signal.emmc");
            e2e::RunResult r =
                run(Program::Mendora, state, cwd,
                    "--at " + std::to_string(k) + " --signal " + std::to_string(sig));

            const size_t sent = sent_with_signal_at(clean, k);
            bool ended_by_signal = r.term_signal == sig;
            bool sent_as_expected = same_commands(commands_of(trace(state)), clean, sent);
            bool ffu_closed = !in_ffu_mode(state);
            bool output_so_far = stage.mendora.out.compare(0, r.out.size(), r.out) == 0;
            EXPECT_TRUE(ended_by_signal)
                << where << ": status " << r.exit_code << ", signal " << r.term_signal;
            EXPECT_TRUE(sent_as_expected) << where << ": expected " << sent << " commands";
            EXPECT_TRUE(ffu_closed) << where << ": left in FFU mode";
            EXPECT_TRUE(output_so_far) << where << ": " << r.out;

            e2e::RunResult again = run(Program::Mendora, state, cwd);
            const std::string &want = sent == clean.size() ? done_out : stage.mendora.out;
            bool stage_completed = again.exit_code == 0 && again.out == want;
            EXPECT_EQ(again.out, want) << where << ": the next run";

            tally.as_specified += ended_by_signal && sent_as_expected && ffu_closed &&
                                  output_so_far && stage_completed;
            check_recovery(tally, where, state, cwd, "re-run", false);
        }
    }
    report("signal sweep", "signal_sweep.txt", tally);
}

} // namespace
} // namespace reliability
