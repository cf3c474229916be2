// SPDX-License-Identifier: MIT
// The options both programs take before the device: --help/-h,
// --version/-V, the usage errors (status 64: what went wrong, the synopsis
// and where the help is, on stderr), "--" before a device whose name begins
// with "-", and an option after the device, which never runs anything. Text
// mode's own usage line without any argument stays as it is (the driver
// tests cover it).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/json_e2e.h"
#include "tests/support/case_name.h"

namespace
{

using json_e2e::run_program;

struct OptionCase {
    const char *name;
    bool mendora; // else lockscan
    std::vector<std::string> args;
    int exit_code;
    std::string out_start; // text behind the program's name in stdout, "" for none
    std::string err_start; // the same in stderr
};

using Options = CaseTest<OptionCase>;

const char *const kMendoraSynopsis = "[--dry-run] [--atomic] [--json] [--sysroot DIR] MMC_DEVICE";
const char *const kLockscanSynopsis =
    "[--json [--metrics-file FILE] | --metrics] [--sysroot DIR] MMC_DEVICE";

// The program calls itself by its name, whatever path started it.
TEST_P(Options, AreParsedBeforeTheDevice)
{
    const OptionCase &c = GetParam();
    const std::string program = c.mendora ? e2e::mendora() : e2e::lockscan();
    const std::string name = c.mendora ? "mendora" : "lockscan";
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());

    e2e::RunResult r = run_program(argv);

    EXPECT_EQ(r.exit_code, c.exit_code);
    auto starts = [&](const std::string &text, const std::string &start) {
        if (start.empty()) {
            EXPECT_EQ(text, "");
        } else {
            bool at_start =
                text.rfind(name + start, 0) == 0 || text.rfind("Usage: " + name + start, 0) == 0;
            EXPECT_TRUE(at_start) << text;
        }
    };
    starts(r.out, c.out_start);
    starts(r.err, c.err_start);
    if (c.exit_code == 64) {
        const std::string synopsis = c.mendora ? kMendoraSynopsis : kLockscanSynopsis;
        const std::string tail =
            "\nUsage: " + name + " " + synopsis + "\nTry '" + name + " --help'.\n";
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
        EXPECT_NE(r.err.find(tail), std::string::npos) << r.err;
    }
}

const std::string kVersion = std::string(" ") + PROJECT_VERSION + "\n";
const std::string kHelp[] = {std::string(" ") + kMendoraSynopsis + "\n",
                             std::string(" ") + kLockscanSynopsis + "\n"};

INSTANTIATE_TEST_SUITE_P(
    Both, Options,
    ::testing::Values(
        OptionCase{"MendoraHelp", true, {"--help"}, 0, kHelp[0], ""},
        OptionCase{"LockscanHelp", false, {"--help"}, 0, kHelp[1], ""},
        OptionCase{"MendoraShortHelp", true, {"-h", "/dev/x"}, 0, kHelp[0], ""},
        OptionCase{"LockscanShortHelp", false, {"-h"}, 0, kHelp[1], ""},
        OptionCase{"MendoraVersion", true, {"--version", "/dev/x"}, 0, kVersion, ""},
        OptionCase{"LockscanVersion", false, {"--version"}, 0, kVersion, ""},
        OptionCase{"MendoraShortVersion", true, {"-V"}, 0, kVersion, ""},
        OptionCase{"LockscanShortVersion", false, {"-V", "/dev/x"}, 0, kVersion, ""},
        OptionCase{"UnknownShortOption", false, {"-x", "/dev/x"}, 64, "", ": unknown option -x\n"},
        OptionCase{"OptionAfterDevice",
                   true,
                   {"/dev/x", "--dry-run"},
                   64,
                   "",
                   ": option after the device (options go before it): --dry-run\n"},
        OptionCase{
            "UnknownOption", true, {"--force", "/dev/x"}, 64, "", ": unknown option --force\n"},
        OptionCase{"NoDeviceAfterOptions", false, {"--json"}, 64, "", ": no device given\n"},
        OptionCase{"DryRunIsMendoras",
                   false,
                   {"--dry-run", "/dev/x"},
                   64,
                   "",
                   ": unknown option --dry-run\n"},
        OptionCase{"MetricsIsLockscans",
                   true,
                   {"--metrics", "/dev/x"},
                   64,
                   "",
                   ": unknown option --metrics\n"},
        OptionCase{"JsonWithMetrics",
                   false,
                   {"--json", "--metrics", "/dev/x"},
                   64,
                   "",
                   ": --json and --metrics exclude each other\n"},
        OptionCase{"MountinfoIsGone",
                   true,
                   {"--mountinfo", "f", "/dev/x"},
                   64,
                   "",
                   ": unknown option --mountinfo\n"},
        OptionCase{"SysrootWithoutDirectory",
                   true,
                   {"--dry-run", "--sysroot"},
                   64,
                   "",
                   ": --sysroot needs a directory\n"},
        OptionCase{"LockscanSysrootWithoutDirectory",
                   false,
                   {"--sysroot"},
                   64,
                   "",
                   ": --sysroot needs a directory\n"}),
    CaseName());

// "--" ends the options: a node named "-x" is opened as text mode opens any
// node, and its open error is text mode's.
TEST(OptionsEnd, DeviceMayBeginWithADash)
{
    for (const std::string &program : {e2e::mendora(), e2e::lockscan()}) {
        e2e::RunResult r = run_program({program, "--", "-no-such-node"});
        EXPECT_EQ(r.out, "-no-such-node open error\n");
        EXPECT_EQ(r.exit_code, 255);
    }
}

} // namespace
