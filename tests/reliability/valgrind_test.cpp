// SPDX-License-Identifier: MIT
// Both programs under valgrind's memcheck on the virtual eMMC: the repair
// stages, lockscan with full 16-page tables and with more pages than its
// buffers hold, and failures on the way. Any memcheck error or leak makes
// valgrind end the run with status 99 instead of the program's own.
#include <gtest/gtest.h>

#include "tests/reliability/lifecycle.h"
#include "tests/support/case_name.h"
#include "tests/support/e2e.h"

namespace reliability
{
namespace
{

constexpr int kMemcheckError = 99;

struct Scenario {
    const char *name;
    Program program;
    const char *rev; // `emmcsim set --rev`
    int status;
    int health_pages;    // pages per table of the health report
    const char *faults;  // for this run only, "" for none
    bool without_images; // run from a directory that holds no image files
};

void PrintTo(const Scenario &s, std::ostream *os)
{
    *os << s.name;
}

class UnderValgrind : public ::testing::TestWithParam<Scenario>
{
};

TEST_P(UnderValgrind, RunsClean)
{
    const Scenario &s = GetParam();
    e2e::TempDir health;
    e2e::VirtualModule module(
        {"--image-size", "1500", "--health", write_health_report(health, s.health_pages)});
    module.set({"--rev", s.rev, "--status", std::to_string(s.status)});

    std::vector<std::string> argv = {e2e::emmcsim(), "run", "--fast-sleep"};
    if (*s.faults != '\0') {
        argv.push_back("--fault");
        argv.push_back(s.faults);
    }
    argv.insert(argv.end(),
                {module.state(), "--", "valgrind", "--error-exitcode=99", "--leak-check=full", "-q",
                 s.program == Program::Mendora ? e2e::mendora() : e2e::lockscan(), module.state()});
    e2e::RunResult r = e2e::run(argv, s.without_images ? health.path() : module.dir());
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_NE(r.exit_code, kMemcheckError) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
}

const Scenario kScenarios[] = {
    {"mendora_steps_1_and_2", Program::Mendora, "blank", 0, 1, "", false},
    {"mendora_step_3", Program::Mendora, "interim", 0, 1, "", false},
    {"mendora_step_4", Program::Mendora, "interim", 1, 1, "", false},
    {"mendora_recovered", Program::Mendora, "final", 1, 1, "", false},
    {"mendora_procedure_failed", Program::Mendora, "final", 2, 1, "", false},
    {"mendora_write_fails", Program::Mendora, "blank", 0, 1, "--cmd 25 --nth 2 --fail", false},
    {"mendora_status_poll_fails", Program::Mendora, "interim", 1, 1, "--cmd 13 --fail", false},
    {"mendora_extcsd_read_fails", Program::Mendora, "blank", 0, 1, "--cmd 8 --fail", false},
    {"mendora_image_missing", Program::Mendora, "blank", 0, 1, "", true},
    {"lockscan_16_pages", Program::Lockscan, "blank", 0, 16, "", false},
    {"lockscan_16_pages_repaired", Program::Lockscan, "final", 3, 16, "", false},
    {"lockscan_20_pages", Program::Lockscan, "blank", 0, 20, "", false},
    {"lockscan_health_read_fails", Program::Lockscan, "interim", 0, 16, "--cmd 56 --nth 30 --fail",
     false},
    {"lockscan_extcsd_read_fails", Program::Lockscan, "blank", 0, 16, "--cmd 8 --fail", false},
};

INSTANTIATE_TEST_SUITE_P(Memcheck, UnderValgrind, ::testing::ValuesIn(kScenarios), CaseName());

} // namespace
} // namespace reliability
