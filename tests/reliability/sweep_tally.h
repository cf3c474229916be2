// SPDX-License-Identifier: MIT
// What a sweep counts over its positions, how a position's recovery is
// checked, and the summary line every sweep prints in the same form.
#ifndef TESTS_RELIABILITY_SWEEP_TALLY_H
#define TESTS_RELIABILITY_SWEEP_TALLY_H

#include <map>
#include <string>
#include <vector>

#include "tests/reliability/lifecycle.h"

namespace reliability
{

struct Tally {
    int tried = 0, as_specified = 0;
    std::map<std::string, int> recovered; // by re-run variant
    std::vector<std::string> unrecoverable;
};

// "shipped/mendora #3 CMD6 arg=0x71383d42": a position in messages.
std::string position(const Stage &stage, Program program, size_t k, const Command &c);

// Re-runs mendora on `state` until it is recovered (after a power cycle
// when asked) and counts the outcome under `variant`.
void check_recovery(Tally &tally, const std::string &where, const std::string &state,
                    const std::string &cwd, const char *variant, bool power_cycle_first);

// Prints "<sweep>: positions tried N, behaved as specified N, recovered
// (<variant>) N..., unrecoverable N" and the unrecoverable positions to
// standard output and to `file` in the working directory (CI prints it),
// then checks that every position behaved as specified and that every
// unrecoverable one is the procedure's own dead end (status 2), never a
// device the program left where the next run cannot handle it.
void report(const char *sweep, const char *file, const Tally &tally);

} // namespace reliability

#endif
