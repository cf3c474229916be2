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
#include "tests/reliability/sweep.h"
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

// Where the window whose CMD6 back to normal mode is the i-th command ends:
// there, or, with --atomic, at the CMD6 it sends once more after polling a
// card that was still busy at its group's status poll.
size_t window_end(const std::vector<Command> &clean, size_t i)
{
    size_t j = i;
    while (j < clean.size() && clean[j].opcode == 13)
        ++j;
    return j > i && j < clean.size() && is_ffu_switch(clean[j], 0x031E0000) ? j + 1 : i;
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
            const size_t end = window_end(clean, i);
            if (open != 0 && open <= k && k <= end)
                return end;
            open = 0;
            i = end;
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

using SignalSweep = Sweep;

TEST_F(SignalSweep, StopSignalAtEveryPosition)
{
    const std::string cwd = lifecycle_->dir();
    sweep("signal sweep", "signal_sweep.txt", {Program::Mendora},
          [&](const Position &p, Tally &tally) {
              const std::vector<Command> &clean = p.clean.commands;
              const int sig = kSignals[(tally.tried - 1) % 4];
              const std::string where = p.where + " " + sigabbrev_np(sig);
              std::string state = lifecycle_->copy(p.stage, "signal.emmc");
              e2e::RunResult r =
                  run(Program::Mendora, state, cwd,
                      "--at " + std::to_string(p.k) + " --signal " + std::to_string(sig));

              const size_t sent = sent_with_signal_at(clean, p.k);
              const std::vector<Command> seen = commands_of(trace(state));
              bool ended_by_signal = r.term_signal == sig;
              bool sent_as_expected = seen.size() == sent && sends_first(seen, clean, sent);
              bool ffu_closed = !in_ffu_mode(state);
              bool output_so_far = p.clean.out.compare(0, r.out.size(), r.out) == 0;
              EXPECT_TRUE(ended_by_signal)
                  << where << ": status " << r.exit_code << ", signal " << r.term_signal;
              EXPECT_TRUE(sent_as_expected) << where << ": expected " << sent << " commands";
              EXPECT_TRUE(ffu_closed) << where << ": left in FFU mode";
              EXPECT_TRUE(output_so_far) << where << ": " << r.out;

              // What the next run prints once this stage's run had sent all its
              // commands: the next stage's run (the last stage just reports again).
              e2e::RunResult again = run(Program::Mendora, state, cwd);
              const std::string &want = sent == clean.size() ? p.next.mendora.out : p.clean.out;
              bool stage_completed = again.exit_code == 0 && again.out == want;
              EXPECT_EQ(again.out, want) << where << ": the next run";

              tally.as_specified += ended_by_signal && sent_as_expected && ffu_closed &&
                                    output_so_far && stage_completed;
              check_recovery(tally, where, state, cwd, "re-run", false);
          });
}

} // namespace
} // namespace reliability
