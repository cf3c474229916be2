// SPDX-License-Identifier: MIT
// mendora --json: the decision row as a stage id, the steps and how they
// ended, what the next run is expected to do, the outcome's exit status,
// failed commands with their log lines, and strings that hold any byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "sim/unique_fd.h"
#include "tests/e2e/json_e2e.h"
#include "tests/e2e/mendora_e2e.h"
#include "tests/support/case_name.h"

namespace
{

using namespace mendora_e2e;
using namespace json_e2e;
namespace fs = std::filesystem;

e2e::RunResult run_json(const e2e::VirtualModule &module, const std::string &cwd = "")
{
    return module.run(e2e::mendora(), {"--json", module.state()}, cwd);
}

struct RowCase {
    const char *name;
    const char *status;
    const char *rev;
    const char *stage;
    json steps;
    const char *image; // name the stage's image path ends in, "" for none
    const char *next;
    const char *outcome;
    int exit_status;
};

using MendoraJsonRows = CaseTest<RowCase>;

// Two modules in the same state: one runs in text mode, the other in JSON
// mode; the document carries the text run's exact lines.
TEST_P(MendoraJsonRows, NamesTheStageItsStepsAndTheNextRun)
{
    const RowCase &c = GetParam();
    e2e::VirtualModule text_module, json_module;
    for (const e2e::VirtualModule *m : {&text_module, &json_module})
        m->set({"--rev", c.rev, "--status", c.status});

    e2e::RunResult text = text_module.mendora();
    e2e::RunResult r = run_json(json_module);
    json doc = document(r, "mendora-1");

    EXPECT_EQ(r.exit_code, c.exit_status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(doc["outcome"], c.outcome);
    EXPECT_EQ(doc["next"], c.next);
    EXPECT_EQ(doc["stage"]["id"], c.stage);
    EXPECT_EQ(doc["stage"]["steps"], c.steps);
    if (*c.image == '\0') {
        EXPECT_TRUE(doc["stage"]["image"].is_null());
    } else {
        EXPECT_EQ(doc["stage"]["image"], json_module.dir() + "/" + c.image);
    }
    EXPECT_EQ(strings(doc["output"]), lines_of(text.out));
    EXPECT_EQ(strings(doc["stage"]["lines"]), lines_of(text.out));
    EXPECT_EQ(doc["failures"], json::array());
    EXPECT_FALSE(doc["dry_run"]);
    EXPECT_FALSE(doc.contains("preflight"));
}

json ok(int step)
{
    return {{"step", step}, {"result", "ok"}};
}

INSTANTIATE_TEST_SUITE_P(Rows, MendoraJsonRows,
                         ::testing::Values(RowCase{"Recovered", "1", "final", "recovered",
                                                   json::array(), "", "nothing", "nothing-due", 0},
                                           RowCase{"FirstStage",
                                                   "0",
                                                   "blank",
                                                   "first-stage",
                                                   {ok(1), ok(2)},
                                                   kInterim4G.c_str(),
                                                   "power-off-notification",
                                                   "stage-done",
                                                   1},
                                           RowCase{"PowerOff",
                                                   "0",
                                                   "interim",
                                                   "power-off-notification",
                                                   {ok(3)},
                                                   "",
                                                   "final-stage",
                                                   "stage-done",
                                                   1},
                                           RowCase{"FinalStage",
                                                   "3",
                                                   "interim",
                                                   "final-stage",
                                                   {ok(4)},
                                                   kFinal4G.c_str(),
                                                   "nothing",
                                                   "stage-done",
                                                   1},
                                           RowCase{"Failed", "2", "final", "repair-failed",
                                                   json::array(), "", "contact-maker",
                                                   "repair-failed", 3},
                                           RowCase{"NoRow", "0", "final", "none", json::array(), "",
                                                   "unknown", "state-unknown", 4}),
                         CaseName());

struct FailureCase {
    const char *name;
    std::vector<std::string> fault; // emmcsim fault options, empty for none
    bool remove_image;
    json steps;
    int opcode;             // of the one failed command, 0 for none
    bool log_line;          // whether that command printed a log line
    const char *errno_name; // the errno the driver gave it
    const char *error;      // its text
};

using MendoraJsonFailures = CaseTest<FailureCase>;

// Every way the first stage fails is stage-failed (2), to be retried.
TEST_P(MendoraJsonFailures, AFailedStepIsToBeRetried)
{
    const FailureCase &c = GetParam();
    e2e::VirtualModule text_module, json_module;
    for (const e2e::VirtualModule *m : {&text_module, &json_module}) {
        if (!c.fault.empty())
            m->fault(c.fault);
        if (c.remove_image)
            fs::remove(m->dir() + "/" + kInterim4G);
    }

    e2e::RunResult text = text_module.mendora();
    e2e::RunResult r = run_json(json_module);
    json doc = document(r, "mendora-1");

    EXPECT_EQ(doc["outcome"], "stage-failed");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(doc["next"], "first-stage");
    EXPECT_EQ(doc["stage"]["result"], "fail");
    EXPECT_EQ(doc["stage"]["steps"], c.steps);
    // Text mode names its own image path; the rest is the same.
    std::string expected = text.out;
    for (size_t at; (at = expected.find(text_module.dir())) != std::string::npos;)
        expected.replace(at, text_module.dir().size(), json_module.dir());
    EXPECT_EQ(strings(doc["output"]), lines_of(expected));
    if (c.opcode == 0) {
        EXPECT_EQ(doc["failures"], json::array());
        return;
    }
    ASSERT_EQ(doc["failures"].size(), 1u);
    const json &failure = doc["failures"][0];
    EXPECT_EQ(failure["opcode"], c.opcode);
    EXPECT_EQ(failure["ioctl_result"], -1);
    EXPECT_EQ(failure["errno_name"], c.errno_name);
    EXPECT_EQ(failure["error"], c.error);
    EXPECT_GT(failure["errno"].get<int>(), 0);
    if (c.log_line) {
        const std::string line = failure["log_line"];
        EXPECT_NE(text.out.find(line + "\n"), std::string::npos) << line;
    } else {
        EXPECT_TRUE(failure["log_line"].is_null());
    }
}

json fail(int step)
{
    return {{"step", step}, {"result", "fail"}};
}

INSTANTIATE_TEST_SUITE_P(
    Classes, MendoraJsonFailures,
    ::testing::Values(FailureCase{"VendorCommand",
                                  {"--cmd", "55", "--errno", "13"},
                                  false,
                                  {fail(1)},
                                  55,
                                  true,
                                  "EACCES",
                                  "Permission denied"},
                      FailureCase{"BlockWrite",
                                  {"--cmd", "25", "--nth", "2", "--errno", "ETIMEDOUT"},
                                  false,
                                  {ok(1), fail(2)},
                                  25,
                                  true,
                                  "ETIMEDOUT",
                                  "Connection timed out"},
                      FailureCase{"BlockCount",
                                  {"--cmd", "23"},
                                  false,
                                  {ok(1), fail(2)},
                                  23,
                                  false,
                                  "EIO",
                                  "Input/output error"},
                      FailureCase{"StatusPoll",
                                  {"--cmd", "13", "--errno", "ENOTTY"},
                                  false,
                                  {ok(1), fail(2)},
                                  13,
                                  true,
                                  "ENOTTY",
                                  "Inappropriate ioctl for device"},
                      FailureCase{"ImageMissing", {}, true, {ok(1), fail(2)}, 0, false, "", ""}),
    CaseName());

// A working directory too long for the image path: the run stops after
// step 1 as in text mode (its message on stderr), the stage has no image.
TEST(MendoraJsonStops, NoWorkingDirectory)
{
    e2e::VirtualModule module;
    const std::string cwd = directory_of_length(module.dir(), 300);

    e2e::RunResult r = run_json(module, cwd);
    json doc = document(r, "mendora-1");

    EXPECT_EQ(doc["outcome"], "stage-failed");
    EXPECT_EQ(doc["stage"]["result"], "no-working-directory");
    EXPECT_EQ(doc["stage"]["steps"], json::array({ok(1)}));
    EXPECT_TRUE(doc["stage"]["image"].is_null());
    EXPECT_EQ(doc["next"], "first-stage");
    EXPECT_EQ(r.err.rfind("getcwd() error: ", 0), 0u) << r.err;
}

// The document records the download's mode; an --atomic run on a kernel
// without MMC_IOC_MULTI_CMD is a stage that failed before it began.
TEST(MendoraJsonAtomic, RecordsTheModeAndTheRefusal)
{
    for (const char *no_multi_cmd : {"0", "1"}) {
        SCOPED_TRACE(std::string("EMMCSIM_NO_MULTI_CMD=") + no_multi_cmd);
        e2e::VirtualModule module;
        e2e::RunResult r = module.run(e2e::mendora(), {"--atomic", "--json", module.state()}, "",
                                      {{"EMMCSIM_NO_MULTI_CMD", no_multi_cmd}});
        json doc = document(r, "mendora-1");

        EXPECT_EQ(doc["atomic"], true);
        if (*no_multi_cmd == '1') {
            EXPECT_EQ(doc["outcome"], "stage-failed");
            EXPECT_EQ(doc["stage"]["steps"], json::array());
            EXPECT_EQ(strings(doc["output"]),
                      std::vector<std::string>{
                          "MENDORA: --atomic: the kernel does not take MMC_IOC_MULTI_CMD on this "
                          "device (Invalid argument); the stage was not started"});
        } else {
            EXPECT_EQ(doc["outcome"], "stage-done");
        }
    }
    e2e::VirtualModule module;
    EXPECT_EQ(document(run_json(module), "mendora-1")["atomic"], false);
}

TEST(MendoraJsonStops, UnreadableAndBusyDevices)
{
    e2e::VirtualModule module;
    module.fault({"--cmd", "8", "--ret", "-1"});
    e2e::RunResult unreadable = run_json(module);

    UniqueFd fd(open(module.state().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    ASSERT_EQ(flock(fd.get(), LOCK_SH), 0); // a check in progress
    e2e::RunResult busy = run_json(module);
    fd.reset();

    json doc = document(unreadable, "mendora-1");
    EXPECT_EQ(doc["outcome"], "device-unreadable");
    EXPECT_TRUE(doc["stage"].is_null());
    EXPECT_EQ(doc["failures"][0]["opcode"], 8);
    EXPECT_EQ(strings(doc["output"]),
              (std::vector<std::string>{"ioctl: MMC_SEND_EXT_CSD error : -1",
                                        "dare_emmc_read_extcsd Fail"}));
    EXPECT_EQ(document(busy, "mendora-1")["outcome"], "busy");
    EXPECT_EQ(busy.exit_code, 6);
}

// A device path may hold any byte: quotes, control characters and bytes
// that are no UTF-8 come out escaped, well-formed UTF-8 unchanged; the
// open error line that quotes the path the same way.
TEST(MendoraJsonStrings, EveryByteOfThePathIsEscaped)
{
    e2e::TempDir dir;
    const std::string path = dir.path() + "/a\"b\\c\td\x01" + "\xff\xc3\xa9\xed\xa0\x80\xc0\xaf";
    // U+00FF for the lone 0xFF, é kept, a surrogate and an overlong form
    // byte by byte.
    const std::string decoded =
        dir.path() + "/a\"b\\c\td\x01" + "\xc3\xbf\xc3\xa9\xc3\xad\xc2\xa0\xc2\x80\xc3\x80\xc2\xaf";

    e2e::RunResult r = run_program({e2e::mendora(), "--json", path});
    json doc = document(r, "mendora-1");

    EXPECT_EQ(doc["device"], decoded);
    EXPECT_EQ(strings(doc["output"]), std::vector<std::string>{decoded + " open error"});
    EXPECT_EQ(r.out.find('\t'), std::string::npos);
    EXPECT_NE(r.out.find("\\u00ff\xc3\xa9\\u00ed\\u00a0\\u0080\\u00c0\\u00af"), std::string::npos)
        << r.out;
}

} // namespace
