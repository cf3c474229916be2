// SPDX-License-Identifier: MIT
// An option put after the device ends the run before the device is opened:
// the usage error on stderr, status 64, nothing on stdout and no command in
// the module's trace, whatever mode the options before the device chose.
// Other arguments after the device stay ignored.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/program_case.h"
#include "tests/support/case_name.h"
#include "tests/support/e2e.h"

namespace
{

class OptionAfterDevice : public ::testing::TestWithParam<ProgramCase>
{
};

TEST_P(OptionAfterDevice, SendsNothing)
{
    const ProgramCase &c = GetParam();
    e2e::VirtualModule module;

    e2e::RunResult r = module.run(c.program(), c.args(module.state()));

    EXPECT_EQ(r.exit_code, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(": option after the device (options go before it): " + c.after + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(module.trace(), "");
}

std::vector<ProgramCase> cases()
{
    const std::vector<std::string> mendora_after = {
        "--dry-run", "--json",    "--help",           "-h", "--version", "-V", "--mountinfo",
        "--sysfs",   "--metrics", "--no-such-option", "-",  "--"};
    const std::vector<std::string> lockscan_after = {"--json",    "--metrics", "--help",    "-h",
                                                     "--version", "-V",        "--dry-run", "-x"};
    const std::vector<std::vector<std::string>> mendora_modes = {{}, {"--json"}, {"--dry-run"}};
    const std::vector<std::vector<std::string>> lockscan_modes = {{}, {"--json"}, {"--metrics"}};
    std::vector<ProgramCase> all;
    for (const auto &before : mendora_modes)
        for (const std::string &after : mendora_after)
            all.push_back({true, before, after});
    for (const auto &before : lockscan_modes)
        for (const std::string &after : lockscan_after)
            all.push_back({false, before, after});
    return all;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, OptionAfterDevice, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ProgramCase> &info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return case_name(name.str() + " " + std::to_string(info.index));
                         });

// A further argument that is not an option changes nothing: text mode runs
// as it always did.
TEST(ArgumentAfterDevice, IsIgnored)
{
    e2e::VirtualModule plain, extra;
    e2e::RunResult expected = plain.lockscan();
    e2e::RunResult r = extra.run(e2e::lockscan(), {extra.state(), "trailing"});
    EXPECT_EQ(r.exit_code, expected.exit_code);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(extra.trace(), plain.trace());
    EXPECT_NE(extra.trace(), "");
}

} // namespace
