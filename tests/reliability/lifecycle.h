// SPDX-License-Identifier: MIT
// The repair lifecycle of one virtual module, frozen stage by stage, and what
// a reliability test needs around it: fresh copies of a stage's device, runs
// of the programs on a copy (with faults for that run only), power cycles,
// and the walk an operator makes from a failure back to a recovered device.
#ifndef TESTS_RELIABILITY_LIFECYCLE_H
#define TESTS_RELIABILITY_LIFECYCLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace reliability
{

// One command as the device's trace shows it.
struct Command {
    uint32_t opcode = 0;
    uint32_t arg = 0;
    bool write = false;
};

// A clean run of one program at one stage.
struct CleanRun {
    std::string out;
    std::vector<Command> commands;
};

struct Stage {
    std::string name;     // "shipped", "interim", "patched", "recovered"
    std::string snapshot; // state file of the device at the start of the stage
    CleanRun mendora, lockscan;
};

// An at-risk health report file, as the at-risk preset (page-17 count 10; 8
// of 16 entries of table 73 and 11 of table 75 flagged), but with `pages`
// pages per table. Returns its path, for `emmcsim create --health`.
std::string write_health_report(const e2e::TempDir &dir, int pages);

enum class Program { Mendora, Lockscan };
const char *program_name(Program program);

// A module with a 2 KiB image, a CMD13 that answers busy twice per block and
// an at-risk health report of 16 pages per table, walked once through the
// whole repair with no fault, keeping a snapshot of the device before each
// mendora run. The lifecycle then has a few hundred commands.
class Lifecycle
{
  public:
    Lifecycle();
    const std::vector<Stage> &stages() const
    {
        return stages_;
    }
    const std::string &dir() const
    {
        return module_.dir();
    }
    // A fresh copy of a stage's device, in the module's directory.
    std::string copy(const Stage &stage, const std::string &name) const;

  private:
    e2e::TempDir health_dir_; // the health report file the module is created with
    e2e::VirtualModule module_;
    std::vector<Stage> stages_;
};

// Runs a program on the device `state` from `cwd`; `faults` are armed for
// this run only (EMMCSIM_FAULT syntax, "" for none); `env` adds to the
// inherited environment. mendora gets the option E2E_MENDORA_OPTION names
// (--atomic), if any, before the device.
e2e::RunResult run(Program program, const std::string &state, const std::string &cwd,
                   const std::string &faults = "", const e2e::Env &env = {});

// The operator's power cycle: an orderly reboot of the module, with the
// kernel's own writes when the device sits behind the Linux host model.
void power_cycle(const std::string &state);
std::vector<Command> commands_of(const std::string &trace);
// Whether `run` begins with the first k commands of `clean`.
bool sends_first(const std::vector<Command> &run, const std::vector<Command> &clean, size_t k);
std::string trace(const std::string &state);

// Where re-running mendora leads after a failure.
struct Recovery {
    bool recovered = false;
    bool program_ok = true; // every re-run ended with status 0 and no signal
    std::string reason;     // why not recovered, or how a re-run misbehaved
};

// Re-runs mendora on `state` (after a power cycle when asked) until it
// reports the device recovered, the procedure failed, or nothing moves.
Recovery recover(const std::string &state, const std::string &cwd, bool power_cycle_first);

} // namespace reliability

#endif
