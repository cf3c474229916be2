// SPDX-License-Identifier: MIT
// mendora end to end: how a run starts, which stage the device's state
// calls for, where the image path comes from, and the whole repair.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/e2e/mendora_e2e.h"
#include "tests/support/case_name.h"

namespace
{

using namespace mendora_e2e;
namespace fs = std::filesystem;

// What a completed first run prints: steps 1 and 2 belong to one run, so a test expecting this
// text also expects that the download in step 2 found its image.
const std::string kStage1Done = prompt(1) + "OK\n" + prompt(2) + "OK\n";
// The text for an EXT_CSD read that returns -1. The number in it is the call's return value, so
// another failure value gives another line.
const std::string kReadFailed = "ioctl: MMC_SEND_EXT_CSD error : -1\ndare_emmc_read_extcsd Fail\n";

// One row of the decision table: the device state as status and firmware revision, and what a
// single run must print and send.
struct StateCase {
    const char *status;
    const char *rev; // "other": interim with its last byte changed
    std::string out;
    const char *next; // start of the command after the EXT_CSD read, "" for none
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of StateCase.
void PrintTo(const StateCase &c, std::ostream *os)
{
    *os << "status " << c.status << ", " << c.rev;
}

class DecisionTest : public ::testing::TestWithParam<StateCase>
{
};

// Each row sets the device state directly instead of running the earlier stages, so a failure
// points at the decision and not at a previous step.
TEST_P(DecisionTest, RunsWhatTheStateCallsFor)
{
    const StateCase &c = GetParam();
    e2e::VirtualModule module;
    if (std::string(c.rev) == "other") {
        module.set({"--rev", "interim", "--status", c.status});
        // Starts from interim and changes only byte 261, the last of the eight revision bytes 254
        // to 261; decimal 33 is the 21 hex at the end. A comparison that skipped the last byte
        // would take this for interim.
        module.set({"--byte", "261=33"}); // FF FF 05 08 22 00 07 21
    } else {
        module.set({"--rev", c.rev, "--status", c.status});
    }
    // Leaves only the run's own commands in the trace, so that index 0 below is the first command
    // mendora sends.
    module.clear_trace();

    e2e::RunResult r = module.mendora();

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    Lines commands = trace(module);
    // Has to be an ASSERT: commands[0] on an empty trace would be undefined behaviour.
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0], ext_csd_read());
    // An empty next means the run must stop after the read. Otherwise rfind(next, 0) == 0 tests
    // for a prefix, so a row may name just the start of a command; at(1) throws, and so fails the
    // test, if no second command was sent.
    if (*c.next == '\0')
        EXPECT_EQ(commands.size(), 1u) << "only the EXT_CSD read may be sent";
    else
        EXPECT_EQ(commands.at(1).rfind(c.next, 0), 0u) << commands.at(1);
}

const std::string kRecovered = "MENDORA: This eMMC has been recovered by the Mendora\n";
const std::string kFailed = "Patching procedure failed, please contact Veltrano\n";

// Status and revision decide together. Status 0 leads to steps 1 and 2 on blank and to step 3 on
// interim; 1 and 3 are equivalent, giving step 4 on interim and the recovered message on final.
// Status 2 reports failure whatever the revision, even one that is unknown.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecisionTest,
    ::testing::Values(StateCase{"1", "final", kRecovered, ""},
                      StateCase{"3", "final", kRecovered, ""},
                      StateCase{"0", "blank", kStage1Done, "CMD55 "},
                      StateCase{"0", "interim", prompt(3) + "OK\n", "CMD6 arg=0x03220100"},
                      StateCase{"1", "interim", prompt(4) + kStep4Done, "CMD8 "},
                      StateCase{"3", "interim", prompt(4) + kStep4Done, "CMD8 "},
                      StateCase{"2", "blank", kFailed, ""}, StateCase{"2", "interim", kFailed, ""},
                      StateCase{"2", "final", kFailed, ""}, StateCase{"2", "other", kFailed, ""},
                      // Combinations outside the repair's path print nothing.
                      StateCase{"0", "final", "", ""}, StateCase{"1", "blank", "", ""},
                      StateCase{"3", "blank", "", ""}, StateCase{"4", "interim", "", ""},
                      StateCase{"5", "final", "", ""}, StateCase{"255", "blank", "", ""},
                      StateCase{"0", "other", "", ""}, StateCase{"1", "other", "", ""}),
    CaseName());

// An EXT_CSD that was not read decides nothing, even when the buffer did
// receive the register of a blank device.
TEST(StartTest, FailedExtCsdReadStartsNoStep)
{
    for (const char *fill : {"", "--fill"}) {
        // Both a negative and a positive value are tried because any non-zero return must count as
        // a failed read.
        for (const char *ret : {"-1", "7"}) {
            SCOPED_TRACE(std::string(ret) + " " + fill);
            // A new module for each combination keeps faults and trace entries of one pass out of
            // the next.
            e2e::VirtualModule module;
            std::vector<std::string> fault = {"--cmd", "8", "--ret", ret};
            // The empty string stands for "no option" and must not be passed on as an argument of
            // its own.
            if (*fill)
                fault.push_back(fill);
            module.fault(fault);

            e2e::RunResult r = module.mendora();

            EXPECT_EQ(r.out, "ioctl: MMC_SEND_EXT_CSD error : " + std::string(ret) +
                                 "\ndare_emmc_read_extcsd Fail\n");
            // A failed read still ends with status 0, so only the output tells it from a
            // successful run.
            EXPECT_EQ(r.exit_code, 0);
            // The one expected entry is the failed read. *fill is '\0' for the empty string, which
            // converts to false, and '-' for "--fill", which converts to true.
            EXPECT_EQ(trace(module), Lines{failed(ext_csd_read(), std::stoi(ret), *fill)});
        }
    }
}

TEST(StartTest, NoArgumentPrintsUsageWithInvocationName)
{
    e2e::VirtualModule module;
    e2e::RunResult r = module.run(e2e::mendora(), {});
    EXPECT_EQ(r.out, "Usage: " + e2e::mendora() + " <mmc_device>\n");
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(module.trace(), "");
}

TEST(StartTest, UnopenablePathIsNamedWhole)
{
    e2e::VirtualModule module;
    // The second name has 200 characters, below the usual 255 limit for a file name, so it fails
    // because the file is missing and shows that the message does not cut a long path.
    for (const std::string &path :
         {module.dir() + "/missing.emmc", module.dir() + "/" + std::string(200, 'x')}) {
        e2e::RunResult r = module.run(e2e::mendora(), {path});
        EXPECT_EQ(r.out, path + " open error\n");
        EXPECT_EQ(r.exit_code, 255);
    }
}

TEST(StartTest, PlainFileIsNoDevice)
{
    e2e::VirtualModule module;
    const std::string plain = module.dir() + "/plain.bin";
    write_file(plain, pattern(1024));
    e2e::RunResult r = module.run(e2e::mendora(), {plain});
    // A regular file can be opened, so the run gets past the open check and fails only at the
    // EXT_CSD read, with status 0 instead of the 255 of an open error.
    EXPECT_EQ(r.out, kReadFailed);
    EXPECT_EQ(r.exit_code, 0);
}

// Only the first argument counts, and it is used whatever its length.
TEST(StartTest, DevicePathIsTheFirstArgumentAsGiven)
{
    e2e::VirtualModule module;
    std::string dots;
    // Each "./" lengthens the path by two characters without changing the file it names, so the
    // same module is reached through a path of more than 160 characters.
    while (dots.size() < 160)
        dots += "./";
    const std::string long_path = module.dir() + "/" + dots + "module.emmc";
    ASSERT_GT(long_path.size(), 139u);

    e2e::RunResult r = module.run(e2e::mendora(), {long_path, "extra", "/dev/null"});

    EXPECT_EQ(r.out, kStage1Done);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(module.show().find("interim"), std::string::npos) << module.show();
}

struct CapacityCase {
    std::vector<std::string> sec_count; // --byte options on a 4G device
    const char *cls;
};

class CapacityTest : public ::testing::TestWithParam<CapacityCase>
{
};

// Without image files the download's open error shows the path it chose.
TEST_P(CapacityTest, ImageNamesFollowTheCapacityClass)
{
    const CapacityCase &c = GetParam();
    e2e::VirtualModule module(e2e::VirtualModule::Options{{}, false, true});
    module.set(c.sec_count);
    const std::string cls = c.cls;

    e2e::RunResult first = module.mendora();
    // The first run failed at its download, so the state that calls for step 4 is set by hand.
    module.set({"--rev", "interim", "--status", "1"});
    e2e::RunResult final = module.mendora();

    EXPECT_EQ(first.out, prompt(1) + "OK\n" + prompt(2) + "ERROR: open " + module.dir() + "/FW_" +
                             cls + "_00_FFU_v2u70r082744a7d8.bin:\nFAIL\n");
    EXPECT_EQ(final.out, prompt(4) + "ERROR: open " + module.dir() + "/FW_" + cls +
                             "_08_FFU_2revado661396162.bin:\nFAIL\n");
    // A download that prints FAIL does not change the exit status.
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(final.exit_code, 0);
}

// SEC_COUNT is in bytes 212 to 215, lowest first. The 4G values are 213=128 and 214=116; changing
// 212 and 215 keeps the class, while one more in either middle byte gives 8G. The row with 116 and
// 128 swapped shows that each value is tied to its own byte.
INSTANTIATE_TEST_SUITE_P(
    SecCount, CapacityTest,
    ::testing::Values(CapacityCase{{"--byte", "213=128", "--byte", "214=116"}, "4G"},
                      CapacityCase{{"--byte", "212=7", "--byte", "215=9"}, "4G"},
                      CapacityCase{{"--byte", "213=129"}, "8G"},
                      CapacityCase{{"--byte", "214=117"}, "8G"},
                      CapacityCase{{"--byte", "213=116", "--byte", "214=128"}, "8G"},
                      CapacityCase{{"--capacity", "8G"}, "8G"}),
    [](const auto &info) { return case_name(info.param.sec_count); });

struct CwdCase {
    // Counted without the terminating NUL: 259 characters and the NUL just fill the 260 bytes, and
    // 260 characters are the first length that fails.
    size_t length;
    bool fits;
};

void PrintTo(const CwdCase &c, std::ostream *os)
{
    *os << c.length << " characters";
}

class WorkingDirectoryTest : public ::testing::TestWithParam<CwdCase>
{
};

// The images are looked up in the working directory; one too long for
// getcwd's 260 bytes stops the run with status 255 where the path is needed.
TEST_P(WorkingDirectoryTest, ImagePathComesFromTheWorkingDirectory)
{
    const CwdCase &c = GetParam();
    e2e::VirtualModule module;
    const std::string cwd = directory_of_length(module.dir(), c.length);
    // Both images are needed here because the two runs below start in this directory and download
    // a different one each.
    for (const std::string &name : {kInterim4G, kFinal4G})
        fs::copy_file(module.dir() + "/" + name, cwd + "/" + name);
    const std::string no_cwd = std::string("getcwd() error: ") + std::strerror(ERANGE) + "\n";

    e2e::RunResult first = module.run(e2e::mendora(), {module.state()}, cwd);
    // When the directory is too long, the first run stops before its download and the device never
    // reaches interim, so its state is set directly. Otherwise step 3 is run normally; it sends no
    // image, so its working directory does not matter.
    if (!c.fits)
        module.set({"--rev", "interim", "--status", "1"});
    else
        module.mendora(); // step 3
    e2e::RunResult final = module.run(e2e::mendora(), {module.state()}, cwd);

    if (c.fits) {
        EXPECT_EQ(first.out, kStage1Done);
        EXPECT_EQ(final.out, prompt(4) + kStep4Done);
        EXPECT_EQ(first.err + final.err, "");
        EXPECT_EQ(first.exit_code + final.exit_code, 0);
    } else {
        // Step 1 completes before the path is needed, so the run stops between the two steps
        // without the prompt of step 2.
        EXPECT_EQ(first.out, prompt(1) + "OK\n");
        EXPECT_EQ(final.out, prompt(4));
        EXPECT_EQ(first.err, no_cwd);
        EXPECT_EQ(final.err, no_cwd);
        EXPECT_EQ(first.exit_code, 255);
        EXPECT_EQ(final.exit_code, 255);
        EXPECT_EQ(trace(module).back(), ext_csd_read()) << "step 4 sent nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, WorkingDirectoryTest,
                         ::testing::Values(CwdCase{226, true}, CwdCase{240, true},
                                           CwdCase{259, true}, CwdCase{260, false},
                                           CwdCase{300, false}),
                         CaseName());

// A plain TEST can use this suite name because the parameterized tests are registered under the
// prefix Lengths/.
TEST(WorkingDirectoryTest, RootGivesADoubleSlash)
{
    e2e::VirtualModule module;
    // The image path is the working directory, a slash and the file name, so "/" yields "//"
    // before the name.
    e2e::RunResult first = module.run(e2e::mendora(), {module.state()}, "/");
    module.set({"--rev", "interim", "--status", "1"});
    e2e::RunResult final = module.run(e2e::mendora(), {module.state()}, "/");

    EXPECT_EQ(first.out,
              prompt(1) + "OK\n" + prompt(2) + "ERROR: open //" + kInterim4G + ":\nFAIL\n");
    EXPECT_EQ(final.out, prompt(4) + "ERROR: open //" + kFinal4G + ":\nFAIL\n");
}

struct RepairCase {
    std::vector<std::string> create_args;
    // Goes with "--activation power-cycle" in create_args; the two have to be changed together.
    bool restart_after_download; // the new firmware runs after a power cycle
};

void PrintTo(const RepairCase &c, std::ostream *os)
{
    for (const auto &a : c.create_args)
        *os << a << " ";
}

class WholeRepairTest : public ::testing::TestWithParam<RepairCase>
{
};

// A module as shipped, one run per stage, as an operator does it.
TEST_P(WholeRepairTest, ModuleAsShippedIsRecoveredInFourRuns)
{
    // No state is set by hand here: every run must leave the device in the state the next one acts
    // on, which the single-stage tests do not show.
    const RepairCase &c = GetParam();
    e2e::VirtualModule module(c.create_args);

    e2e::RunResult run1 = module.mendora();
    EXPECT_EQ(run1.out, kStage1Done);
    if (c.restart_after_download)
        module.power_cycle();

    e2e::RunResult run2 = module.mendora();
    EXPECT_EQ(run2.out, prompt(3) + "OK\n");

    e2e::RunResult run3 = module.mendora();
    EXPECT_EQ(run3.out, prompt(4) + kStep4Done);
    module.power_cycle(); // the module may be powered off now

    e2e::RunResult run4 = module.mendora();
    EXPECT_EQ(run4.out, "MENDORA: This eMMC has been recovered by the Mendora\n");

    for (const auto *r : {&run1, &run2, &run3, &run4}) {
        EXPECT_EQ(r->exit_code, 0);
        EXPECT_EQ(r->err, "");
    }
}

// The row with "--patched-status 3" takes the whole path with the other status that the decision
// table treats like 1.
INSTANTIATE_TEST_SUITE_P(
    Modules, WholeRepairTest,
    ::testing::Values(RepairCase{{"--capacity", "4G"}, false},
                      RepairCase{{"--capacity", "8G"}, false},
                      RepairCase{{"--capacity", "4G", "--activation", "power-cycle"}, true},
                      RepairCase{{"--capacity", "8G", "--patched-status", "3"}, false}),
    CaseName());

} // namespace
