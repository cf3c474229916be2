// SPDX-License-Identifier: MIT
// lockscan --json: one document per run, valid under the schema, with the
// text mode's exact lines, the verdict row's id and the outcome's exit
// status; failed commands with their log lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "sim/unique_fd.h"
#include "tests/e2e/json_e2e.h"
#include "tests/e2e/lockscan_case.h"
#include "tests/e2e/lockscan_e2e.h"
#include "tests/support/case_name.h"

namespace
{

using namespace lockscan_e2e;
using namespace json_e2e;

struct JsonCase {
    const char *name;
    std::string health;
    const char *rev;
    unsigned status;
    const char *verdict;
    const char *outcome;
    int exit_status;
    int stages_done; // -1: "repair" is null
};

using LockscanJson = LockscanCaseTest<JsonCase>;

// The same run as text mode: the document's output is text mode's stdout.
TEST_P(LockscanJson, SaysTheVerdictRowAndItsOutcome)
{
    const JsonCase &c = GetParam();
    e2e::VirtualModule &module = case_module();
    const e2e::RunResult &text = text_run();
    e2e::RunResult r = module.run(e2e::lockscan(), {"--json", module.state()});
    json doc = document(r, "lockscan-1");

    EXPECT_EQ(r.exit_code, c.exit_status);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(doc["outcome"], c.outcome);
    EXPECT_EQ(doc["verdict"]["id"], c.verdict);
    EXPECT_EQ(strings(doc["output"]), lines_of(text.out));
    EXPECT_EQ(strings(doc["verdict"]["lines"]), lines_of(text.out));
    EXPECT_EQ(doc["state"]["status_byte"], c.status);
    EXPECT_EQ(doc["state"]["revision"], c.rev);
    EXPECT_EQ(doc["device"], module.state());
    EXPECT_EQ(doc["failures"], json::array());
    if (c.stages_done < 0) {
        EXPECT_TRUE(doc["repair"].is_null());
    } else {
        EXPECT_EQ(doc["repair"]["stages_done"], c.stages_done);
        EXPECT_EQ(doc["repair"]["stages_total"], 3);
        // No stage is due on a module that the check found without risk,
        // or whose risk it could not tell, before the repair began.
        const json next[] = {"first-stage", "power-off-notification", "final-stage", nullptr};
        const bool repair_called_for = c.stages_done > 0 || std::string(c.outcome) == "at-risk";
        EXPECT_EQ(doc["repair"]["next_stage"], repair_called_for ? next[c.stages_done] : nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LockscanJson,
    ::testing::Values(
        JsonCase{"Failed", "at-risk", "interim", 2, "repair-failed", "repair-failed", 3, -1},
        JsonCase{"AtRisk", "at-risk", "blank", 0, "at-risk", "at-risk", 1, 0},
        JsonCase{"Repaired", "no-risk", "final", 3, "repaired", "repaired", 0, 3},
        JsonCase{"NoRisk", "no-risk", "blank", 0, "no-risk", "no-risk", 0, 0},
        JsonCase{"UnknownRisk", kUnreadable, "blank", 0, "risk-unknown", "risk-unknown", 4, 0},
        // Between the first stage and the last the repair is in progress,
        // whichever row the text prints there: the at-risk lines, "not
        // executed correctly", or nothing.
        JsonCase{"FirstStageDoneAtRisk", "at-risk", "interim", 0, "at-risk", "repair-in-progress",
                 7, 1},
        JsonCase{"FirstStageDone", "no-risk", "interim", 0, "repair-incomplete",
                 "repair-in-progress", 7, 1},
        JsonCase{"PowerOffDone", "at-risk", "interim", 1, "none", "repair-in-progress", 7, 2},
        JsonCase{"PowerOffDoneStatus3", "at-risk", "interim", 3, "repair-incomplete",
                 "repair-in-progress", 7, 2},
        // Any other silent state is unknown, and so are its stages.
        JsonCase{"Status3Blank", "at-risk", "blank", 3, "none", "risk-unknown", 4, -1},
        JsonCase{"Status0Final", "at-risk", "final", 0, "at-risk", "at-risk", 1, -1},
        JsonCase{"Status4", "no-risk", "final", 4, "none", "risk-unknown", 4, -1}),
    CaseName());

// A failed health read is listed with its log line, and the verdict's lines
// are only those of the verdict, not the failure lines before them.
TEST(LockscanJsonFailures, HealthReadFailureIsListedAndLeavesTheRiskUnknown)
{
    auto module = module_with_health("at-risk");
    module.fault({"--cmd", "56", "--nth", "2", "--ret", "-1"});

    e2e::RunResult r = module.run(e2e::lockscan(), {"--json", module.state()});
    json doc = document(r, "lockscan-1");

    ASSERT_EQ(doc["failures"].size(), 1u);
    const json &failure = doc["failures"][0];
    EXPECT_EQ(failure["opcode"], 56);
    EXPECT_EQ(failure["arg"], 33);
    EXPECT_EQ(failure["ioctl_result"], -1);
    const std::vector<std::string> failed = lines_of(failed_read(33));
    EXPECT_EQ(failure["log_line"], failed.at(0));
    EXPECT_EQ(doc["health"], json({{"report", "incomplete"}, {"risk", "unknown"}}));
    EXPECT_EQ(doc["outcome"], "risk-unknown");
    EXPECT_EQ(strings(doc["verdict"]["lines"]), lines_of(kUnknown));
    EXPECT_EQ(strings(doc["output"]).at(0), failed.at(0));
}

// Without EXT_CSD, or without the device, there is no state and no verdict:
// the device is unreadable. The EXT_CSD read prints no log line.
TEST(LockscanJsonFailures, UnreadableDevice)
{
    auto module = module_with_health("no-risk");
    module.fault({"--cmd", "8", "--ret", "-5"});
    e2e::RunResult no_ext_csd = module.run(e2e::lockscan(), {"--json", module.state()});
    e2e::RunResult no_node =
        module.run(e2e::lockscan(), {"--json", module.dir() + "/missing.emmc"});

    for (const e2e::RunResult *r : {&no_ext_csd, &no_node}) {
        json doc = document(*r, "lockscan-1");
        EXPECT_EQ(doc["outcome"], "device-unreadable");
        EXPECT_EQ(r->exit_code, 5);
        EXPECT_TRUE(doc["state"].is_null());
        EXPECT_TRUE(doc["verdict"].is_null());
    }
    json doc = json::parse(no_ext_csd.out);
    ASSERT_EQ(doc["failures"].size(), 1u);
    EXPECT_EQ(doc["failures"][0]["opcode"], 8);
    EXPECT_EQ(doc["failures"][0]["ioctl_result"], -5);
    EXPECT_TRUE(doc["failures"][0]["log_line"].is_null());
    EXPECT_TRUE(json::parse(no_node.out)["health"].is_null());
}

// A repair holding the device makes the check busy (after the lock's retries).
TEST(LockscanJsonFailures, HeldDeviceIsBusy)
{
    auto module = module_with_health("no-risk");
    UniqueFd fd(open(module.state().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    ASSERT_EQ(flock(fd.get(), LOCK_EX), 0);

    e2e::RunResult r = module.run(e2e::lockscan(), {"--json", module.state()});
    fd.reset();
    json doc = document(r, "lockscan-1");

    EXPECT_EQ(doc["outcome"], "busy");
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_EQ(strings(doc["output"]),
              std::vector<std::string>{module.state() + " is in use by another run"});
}

} // namespace
