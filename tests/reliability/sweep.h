// SPDX-License-Identifier: MIT
// The fixture of the sweeps: one repair lifecycle for the whole suite, and a
// walk over every command position of the runs a sweep tries.
#ifndef TESTS_RELIABILITY_SWEEP_H
#define TESTS_RELIABILITY_SWEEP_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "tests/reliability/lifecycle.h"
#include "tests/reliability/sweep_tally.h"

namespace reliability
{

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
    // `stage`; `where` names it in messages. `next` is the stage after it
    // (the last stage's own).
    struct Position {
        const Stage &stage;
        const Stage &next;
        Program program;
        const CleanRun &clean;
        size_t k;
        const std::string &where;
    };

    // Calls `at` for every command position of the runs of `programs` at
    // every stage of the lifecycle, the position already counted as tried,
    // then prints the summary and checks the figures.
    template <typename AtPosition>
    static void sweep(const char *name, const char *summary_file,
                      std::initializer_list<Program> programs, AtPosition at)
    {
        Tally tally;
        const std::vector<Stage> &stages = lifecycle_->stages();
        for (size_t s = 0; s < stages.size(); ++s) {
            const Stage &stage = stages[s];
            const Stage &next = stages[std::min(s + 1, stages.size() - 1)];
            for (Program program : programs) {
                const CleanRun &clean =
                    program == Program::Mendora ? stage.mendora : stage.lockscan;
                for (size_t k = 1; k <= clean.commands.size(); ++k) {
                    if (!in_scope(clean.commands[k - 1]))
                        continue;
                    const std::string where = position(stage, program, k, clean.commands[k - 1]);
                    tally.tried++;
                    at(Position{stage, next, program, clean, k, where}, tally);
                }
            }
        }
        report(name, summary_file, tally);
    }

    inline static std::unique_ptr<Lifecycle> lifecycle_;

  private:
    // mendora with an option (E2E_MENDORA_OPTION, --atomic): only the
    // firmware download's commands, where the option makes a difference.
    static bool in_scope(const Command &c)
    {
        const char *option = std::getenv("E2E_MENDORA_OPTION");
        if (option == nullptr || *option == '\0')
            return true;
        const bool mode_switch = c.opcode == 6 && (c.arg >> 16) == 0x031E;
        return mode_switch || c.opcode == 23 || c.opcode == 25 || c.opcode == 13;
    }
};

} // namespace reliability

#endif
