// SPDX-License-Identifier: MIT
// What the machine-readable modes promise beyond the text: a run whose
// output could not be written says so with status 74 instead of its
// outcome; a --json run that a signal interrupts still leaves its one
// document and then ends by that signal; and mendora's `next` comes from
// the state the device shows after the stage.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/json_e2e.h"
#include "tests/e2e/program_case.h"
#include "tests/support/case_name.h"

namespace
{

using namespace json_e2e;

class FullOutput : public ::testing::TestWithParam<ProgramCase>
{
};

// Standard output on /dev/full: every write fails, and no outcome passes
// for a result.
TEST_P(FullOutput, EndsWithStatus74)
{
    const ProgramCase &c = GetParam();
    e2e::VirtualModule module;
    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
    for (const std::string &word : module.run_argv(c.program(), c.args(module.state())))
        argv.push_back(word);

    e2e::RunResult r = e2e::run(argv, module.dir());

    EXPECT_EQ(r.exit_code, 74);
    EXPECT_EQ(r.err, c.name() + ": write error on standard output: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, FullOutput,
                         ::testing::Values(ProgramCase{false, {"--json"}, ""},
                                           ProgramCase{false, {"--metrics"}, ""},
                                           ProgramCase{true, {"--dry-run"}, ""},
                                           ProgramCase{true, {"--dry-run", "--json"}, ""},
                                           ProgramCase{true, {"--json"}, ""}),
                         CaseName());

struct InterruptCase {
    const char *name;
    bool mendora;
    const char *fault; // `emmcsim run --fault` spec
    int sig;
    json steps; // mendora: the stage's steps that reached their verdict
};

void PrintTo(const InterruptCase &c, std::ostream *os)
{
    *os << c.name;
}

class Interrupted : public ::testing::TestWithParam<InterruptCase>
{
};

TEST_P(Interrupted, LeavesOneDocumentThenEndsByTheSignal)
{
    const InterruptCase &c = GetParam();
    e2e::VirtualModule module;
    e2e::RunResult r = module
                           .start(c.mendora ? e2e::mendora() : e2e::lockscan(),
                                  {"--json", module.state()}, {"--fault", c.fault})
                           .finish();

    EXPECT_EQ(r.term_signal, c.sig);
    json doc = json::parse(r.out); // one document, whole
    EXPECT_EQ(doc["outcome"], "interrupted");
    EXPECT_EQ(doc["exit_status"], 128 + c.sig);
    // The exit status is the signal's: check the rest against the schema.
    e2e::RunResult as_if_exited = r;
    as_if_exited.exit_code = 128 + c.sig;
    document(as_if_exited, c.mendora ? "mendora-1" : "lockscan-1");
    if (c.mendora) {
        EXPECT_EQ(doc["stage"]["id"], "first-stage");
        EXPECT_EQ(doc["stage"]["steps"], c.steps);
        EXPECT_EQ(doc["next"], "first-stage");
        EXPECT_TRUE(doc["state_after"].is_null());
        // Never left in FFU mode, and nothing sent after the signal but
        // what closes the window it arrived in.
        EXPECT_NE(module.show().find("ffu mode: off\n"), std::string::npos);
    }
}

const json kStep1Ok = json::array({{{"step", 1}, {"result", "ok"}}});

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    ::testing::Values(
        // The third CMD6 opens the first chunk's FFU window.
        InterruptCase{"DownloadInt", true, "--cmd 6 --nth 3 --signal INT", SIGINT, kStep1Ok},
        InterruptCase{"DownloadTerm", true, "--cmd 25 --nth 3 --signal TERM", SIGTERM, kStep1Ok},
        InterruptCase{"VendorStepHup", true, "--at 2 --signal HUP", SIGHUP, json::array()},
        InterruptCase{"HealthReadQuit", false, "--at 3 --signal QUIT", SIGQUIT, json()}),
    [](const ::testing::TestParamInfo<InterruptCase> &info) {
        return std::string(info.param.name);
    });

// With an image that takes effect at the next power cycle, the device shows
// after stage 1 what it showed before: the document says to power-cycle,
// and the JSON run sent one EXT_CSD read more than text mode.
TEST(Next, PowerCycleWhenTheDeviceDidNotMove)
{
    e2e::VirtualModule text_module({"--activation", "power-cycle"});
    e2e::VirtualModule json_module({"--activation", "power-cycle"});
    e2e::RunResult text = text_module.mendora();
    e2e::RunResult r = json_module.run(e2e::mendora(), {"--json", json_module.state()});
    json doc = document(r, "mendora-1");

    EXPECT_EQ(doc["outcome"], "stage-done");
    EXPECT_EQ(doc["next"], "power-cycle");
    EXPECT_TRUE(doc["identity"].is_null()); // a state file has no sysfs directory
    EXPECT_EQ(doc["state_after"], doc["state"]);
    EXPECT_EQ(strings(doc["output"]), lines_of(text.out));
    const std::string text_trace = text_module.trace(), json_trace = json_module.trace();
    EXPECT_EQ(json_trace.substr(0, text_trace.size()), text_trace);
    const std::string extra = json_trace.substr(std::min(text_trace.size(), json_trace.size()));
    EXPECT_EQ(extra.rfind("CMD8 ", 0), 0u) << extra;
    EXPECT_EQ(std::count(extra.begin(), extra.end(), '\n'), 1) << extra;
}

// With the default activation the device moves at once, and each run's
// `next` is the stage the following run then performs.
TEST(Next, FollowsTheDevice)
{
    e2e::VirtualModule module;
    std::vector<std::string> done;
    for (int run = 0; run < 4; run++) {
        json doc = document(module.run(e2e::mendora(), {"--json", module.state()}), "mendora-1");
        const std::string stage = doc["stage"]["id"];
        if (!done.empty()) {
            EXPECT_EQ(stage == "recovered" ? "nothing" : stage, done.back());
        }
        done.push_back(doc["next"]);
        EXPECT_EQ(doc["state_after"].is_null(), stage == "recovered");
    }
    EXPECT_EQ(done, (std::vector<std::string>{"power-off-notification", "final-stage", "nothing",
                                              "nothing"}));
}

} // namespace
