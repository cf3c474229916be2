// SPDX-License-Identifier: MIT
// emmcsim's own commands on bad input: a refused `set` or `create` changes
// or leaves nothing, a state file cut short is refused with its sizes, and
// the reading commands work on a file they may not write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

#include "sim/device_state.h"
#include "tests/support/case_name.h"
#include "tests/support/e2e.h"

namespace
{

namespace fs = std::filesystem;

std::vector<std::string> listing(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

e2e::RunResult emmcsim(std::vector<std::string> args)
{
    args.insert(args.begin(), e2e::emmcsim());
    return e2e::run(args);
}

struct RefusedCase {
    const char *name;
    std::vector<std::string> args; // "@" stands for the test's directory
    std::string message;           // part of the error
};

std::vector<std::string> expand(std::vector<std::string> args, const std::string &dir)
{
    for (auto &a : args)
        if (a.rfind("@", 0) == 0)
            a = dir + a.substr(1);
    return args;
}

// A health file with a bad line, beside the module.
std::string bad_health_file(const std::string &dir)
{
    std::string path = dir + "/bad-health.txt";
    std::ofstream(path) << "page 0x43\n0: 14 zz\n";
    return path;
}

using RefusedSet = CaseTest<RefusedCase>;

// Every option is checked before the device changes: a good option next
// to a bad one leaves the file byte for byte as it was.
TEST_P(RefusedSet, ChangesNothing)
{
    e2e::VirtualModule m;
    bad_health_file(m.dir());
    const std::string before = e2e::read_file(m.state());
    std::vector<std::string> args = {"set", m.state()};
    for (const auto &a : expand(GetParam().args, m.dir()))
        args.push_back(a);
    auto r = emmcsim(args);
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_TRUE(e2e::read_file(m.state()) == before) << "the state file changed";
}

INSTANTIATE_TEST_SUITE_P(
    Options, RefusedSet,
    ::testing::Values(
        RefusedCase{"HealthThenBadRevision", {"--health", "no-risk", "--rev", "bogus"}, "--rev"},
        RefusedCase{"RevisionThenBadHealthFile",
                    {"--rev", "final", "--health", "@/bad-health.txt"},
                    "health file line 2"},
        RefusedCase{"BytesThenBadIndex", {"--byte", "34=1", "--byte", "512=1"}, "--byte index"},
        RefusedCase{"CapacityThenBadStatus", {"--capacity", "8G", "--status", "256"}, "--status"},
        RefusedCase{"BusyPollsThenBadActivation",
                    {"--busy-polls", "3", "--activation", "later"},
                    "--activation"}),
    CaseName());

using RefusedCreate = CaseTest<RefusedCase>;

// A refused create leaves the directory as it found it, creates no
// directory, and the same create with good options then succeeds.
TEST_P(RefusedCreate, LeavesNothingBehind)
{
    e2e::TempDir dir;
    bad_health_file(dir.path());
    std::ofstream(dir.file("FW_8G_08_FFU_2revado661396162.bin")) << "an operator's own file";
    const auto before = listing(dir.path());
    const std::string state = dir.file("module.emmc");
    std::vector<std::string> args = {"create", state};
    for (const auto &a : expand(GetParam().args, dir.path()))
        args.push_back(a);
    auto r = emmcsim(args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir.path()), before);
    EXPECT_EQ(e2e::read_file(dir.file("FW_8G_08_FFU_2revado661396162.bin")),
              "an operator's own file");
    EXPECT_EQ(emmcsim({"create", state}).exit_code, 0) << "the retry was refused";
}

INSTANTIATE_TEST_SUITE_P(
    Options, RefusedCreate,
    ::testing::Values(
        RefusedCase{"BadBusyPolls", {"--busy-polls", "many"}, "--busy-polls"},
        RefusedCase{"BadPatchedStatus", {"--patched-status", "2"}, "--patched-status"},
        RefusedCase{"BadActivation", {"--activation", "later"}, "--activation"},
        RefusedCase{"BadHealthFile", {"--health", "@/bad-health.txt"}, "health file line 2"},
        RefusedCase{"MissingFirmwareDir", {"--firmware-dir", "@/missing/dir"}, "is no directory"},
        RefusedCase{
            "ImageAlreadyThere", {"--capacity", "8G", "--firmware-dir", "@"}, "already exists"}),
    CaseName());

struct CutCase {
    const char *name;
    long long keep; // bytes kept of the file; negative: that many cut off the end
    bool with_trace;
    std::string message; // "N"/"M": the file's and the expected size
};

using CutShort = CaseTest<CutCase>;

// A file cut anywhere short of what its core says is in use is refused by
// every command and by the shim, never read as zeros (page count 0 would
// turn an at-risk module into one without risk).
TEST_P(CutShort, IsRefusedWithItsSizes)
{
    const CutCase &c = GetParam();
    e2e::VirtualModule m;
    if (c.with_trace)
        m.lockscan();
    const uint64_t full = fs::file_size(m.state());
    const uint64_t keep = c.keep < 0 ? full - static_cast<uint64_t>(-c.keep) : c.keep;
    fs::resize_file(m.state(), keep);
    std::string message = c.message;
    if (auto n = message.find('N'); n != std::string::npos)
        message.replace(n, 1, std::to_string(keep));
    if (auto at = message.find('M'); at != std::string::npos)
        message.replace(at, 1, std::to_string(full));
    for (const char *command : {"show", "trace", "power-cycle"}) {
        auto r = emmcsim({command, m.state()});
        EXPECT_EQ(r.exit_code, 1) << command;
        EXPECT_EQ(r.err, "emmcsim " + std::string(command) + ": " + m.state() + message + "\n");
    }
    auto lockscan = m.lockscan();
    EXPECT_EQ(lockscan.out.find("PWP Risk."), std::string::npos) << lockscan.out;
}

const std::string kFresh = std::to_string(emmcsim::kDownloadOffset);

INSTANTIATE_TEST_SUITE_P(
    Sizes, CutShort,
    ::testing::Values(
        CutCase{"WithinTheMagic", 5, false, " is not an emmcsim state file (wrong magic)"},
        CutCase{"WithinTheCore", 1000, false,
                ": truncated state file (N bytes, expected " + kFresh + ")"},
        CutCase{"AfterTheCore", 2048, false,
                ": truncated state file (N bytes, expected " + kFresh + ")"},
        CutCase{"BeforeTheHealthPages", 4095, false,
                ": truncated state file (N bytes, expected " + kFresh + ")"},
        CutCase{"WithinTheHealthPages", 4100, false,
                ": truncated state file (N bytes, expected " + kFresh + ")"},
        CutCase{"LastHealthByte", -1, false, ": truncated state file (N bytes, expected M)"},
        CutCase{"WithinTheTrace", -1, true, ": truncated state file (N bytes, expected M)"}),
    CaseName());

TEST(StateFileVersion, OlderFileIsNamedAsSuch)
{
    e2e::VirtualModule m;
    {
        std::fstream f(m.state(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(8);
        f.put(2);
    }
    auto r = emmcsim({"show", m.state()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "emmcsim show: " + m.state() +
                         " is an emmcsim state file of another version (this is version " +
                         std::to_string(emmcsim::kVersion) + ")\n");
}

// show, trace and fault --list only read: they work on a file that cannot
// be written (as root, through an unprivileged user).
TEST(ReadOnlyStateFile, CanBeInspected)
{
    e2e::VirtualModule m;
    m.lockscan();
    m.fault({"--at", "3", "--signal", "INT"});
    const std::string show = m.show(), trace = m.trace();
    fs::permissions(m.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(m.state(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::vector<std::string> as_reader;
    if (::geteuid() == 0)
        as_reader = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    auto inspect = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = as_reader;
        argv.push_back(e2e::emmcsim());
        argv.insert(argv.end(), args.begin(), args.end());
        return e2e::run(argv);
    };
    const std::string before = e2e::read_file(m.state());
    auto r = inspect({"show", m.state()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, show);
    r = inspect({"trace", m.state()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, trace);
    r = inspect({"fault", m.state(), "--list"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "SIGINT at command 3 from now, after the command\n");
    r = inspect({"trace", m.state(), "--clear"});
    EXPECT_EQ(r.exit_code, 1) << "a writing command got through";
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_TRUE(e2e::read_file(m.state()) == before);
}

} // namespace

// Usage errors of every kind end with status 64 and the same three lines on
// stderr: what was wrong, the usage line, where the help is; stdout stays
// empty. --version and -V name the program, not the path it was run by.
TEST(Usage, ErrorsExit64WithOneUsageLine)
{
    struct Case {
        std::vector<std::string> args;
        std::string what, usage;
    };
    e2e::VirtualModule m;
    const std::vector<Case> cases = {
        {{}, "emmcsim: no command", "Usage: emmcsim COMMAND [ARGS...]"},
        {{"frobnicate"},
         "emmcsim: unknown command \"frobnicate\"",
         "Usage: emmcsim COMMAND [ARGS...]"},
        {{"create", m.dir() + "/x.emmc", "--capacity", "5G"},
         "emmcsim create: --capacity: \"5G\" is neither 4G nor 8G",
         "Usage: emmcsim create STATE [options]"},
        {{"power-cycle"},
         "emmcsim power-cycle: power-cycle needs exactly one STATE file",
         "Usage: emmcsim power-cycle STATE [--reboot | --warm-reboot | --power-loss]"},
        {{"power-cycle", m.state(), "--warm-reboot", "--reboot"},
         "emmcsim power-cycle: --warm-reboot excludes --reboot and --power-loss",
         "Usage: emmcsim power-cycle STATE [--reboot | --warm-reboot | --power-loss]"},
        {{"serve", m.state()},
         "emmcsim serve: serve needs --socket PATH",
         "Usage: emmcsim serve STATE --socket PATH [--once]"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), e2e::emmcsim());
        auto r = e2e::run(argv);
        EXPECT_EQ(r.exit_code, 64) << c.what;
        EXPECT_EQ(r.err, c.what + "\n" + c.usage + "\nTry 'emmcsim --help'.\n");
        EXPECT_EQ(r.out, "");
    }
    for (const char *option : {"--version", "-V"}) {
        auto r = e2e::run({e2e::emmcsim(), option});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(std::regex_match(r.out, std::regex("emmcsim [0-9]+\\.[0-9]+\\.[0-9]+\n")))
            << r.out;
    }
}
