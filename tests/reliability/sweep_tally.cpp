// SPDX-License-Identifier: MIT
#include "tests/reliability/sweep_tally.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace reliability
{

// Turns the outcome of each sweep position into counts, a summary and the final test result. A
// sweep labels a position, runs its own checks, and passes the device to check_recovery, which
// files the result in the shared Tally. Once all positions are done, report prints the Tally and
// judges it.
std::string position(const Stage &stage, Program program, size_t k, const Command &c)
{
    std::ostringstream s;
    // std::hex stays in force on the stream, so the decimal k and opcode have to be written before
    // it.
    s << stage.name << "/" << program_name(program) << " #" << k << " CMD" << c.opcode << " arg=0x"
      << std::hex << c.arg;
    return s.str();
}

void check_recovery(Tally &tally, const std::string &where, const std::string &state,
                    const std::string &cwd, const char *variant, bool power_cycle_first)
{
    Recovery r = recover(state, cwd, power_cycle_first);
    EXPECT_TRUE(r.program_ok) << where << " (" << variant << "): " << r.reason;
    if (r.recovered)
        tally.recovered[variant]++;
    else
        tally.unrecoverable.push_back(where + " (" + variant + "): " + r.reason);
}

// Behind another host than the direct one (E2E_HOST) the summary and its
// file name it: "<host>-<file>".
void report(const char *sweep, const char *file, const Tally &tally)
{
    const char *host = std::getenv("E2E_HOST");
    const bool other_host = host != nullptr && *host != '\0';
    const char *option = std::getenv("E2E_MENDORA_OPTION");
    const bool with_option = option != nullptr && *option != '\0';
    std::ostringstream s;
    s << sweep << (other_host ? std::string(" behind ") + host : "")
      << (with_option ? std::string(" with ") + option + " (the download's commands)" : "")
      << ": positions tried " << tally.tried << ", behaved as specified " << tally.as_specified;
    for (const auto &[variant, count] : tally.recovered)
        s << ", recovered (" << variant << ") " << count;
    s << ", unrecoverable " << tally.unrecoverable.size() << "\n";
    for (const std::string &u : tally.unrecoverable)
        s << "  unrecoverable: " << u << "\n";
    std::fputs(s.str().c_str(), stdout);
    std::string name = (other_host ? std::string(host) + "-" : "") + file;
    // Skips the option's two leading dashes. With both variables set the option comes first, as in
    // "atomic-<host>-signal_sweep.txt".
    if (with_option)
        name = std::string(option + 2) + "-" + name; // "atomic-..." for --atomic
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the checks below.
    std::ofstream(name) << s.str();

    EXPECT_EQ(tally.as_specified, tally.tried);
    for (const std::string &u : tally.unrecoverable)
        EXPECT_NE(u.find("status 2"), std::string::npos) << "unrecoverable: " << u;
}

} // namespace reliability
