// SPDX-License-Identifier: MIT
// The lockscan/1 document (docs/json.md).
#include <stdio.h>
#include <stdlib.h>

#include "check/lockscan_json.h"
#include "check/lockscan_metrics.h"
#include "check/lockscan_outcome.h"
#include "check/zero_duvi_zazovi.h"
#include "common/repair_state.h"
#include "common/run_report.h"

// VERDICT_NONE and any value without a case of its own give "none".
static const char *verdict_id(enum verdict verdict)
{
    switch (verdict) {
    case VERDICT_REPAIR_FAILED:
        return "repair-failed";
    case VERDICT_AT_RISK:
        return "at-risk";
    case VERDICT_REPAIRED:
        return "repaired";
    case VERDICT_REPAIR_INCOMPLETE:
        return "repair-incomplete";
    case VERDICT_NO_RISK:
        return "no-risk";
    case VERDICT_RISK_UNKNOWN:
        return "risk-unknown";
    default:
        return "none";
    }
}

// write_health deals with HEALTH_REPORT_NOT_RUN before calling this, so that value does not reach
// the default branch from there.
static const char *report_name(enum health_report report)
{
    switch (report) {
    case HEALTH_REPORT_COMPLETE:
        return "complete";
    case HEALTH_REPORT_INCOMPLETE:
        return "incomplete";
    default:
        return "not-collected";
    }
}

// A check that ended before the health report, for example because the device could not be opened,
// gives null instead of an object with an unknown risk.
static void write_health(struct json_writer *w, const struct lockscan_run *scan)
{
    if (scan->health_report == HEALTH_REPORT_NOT_RUN) {
        dare_json_null(w, "health");
        return;
    }
    dare_json_object(w, "health");
    dare_json_string(w, "report", report_name(scan->health_report));
    dare_json_string(w, "risk", dare_health_risk_id(scan->risk));
    dare_json_close(w, '}');
}

static void write_repair(struct json_writer *w, const struct lockscan_run *scan)
{
    // The state is filled in only once EXT_CSD has been read. The -1 joins that case with a state
    // that tells nothing about stages, and both give null.
    int done = scan->run.have_ext_csd ? dare_repair_stages_done(scan->run.state.state) : -1;
    if (done < 0) {
        dare_json_null(w, "repair");
        return;
    }
    dare_json_object(w, "repair");
    dare_json_int(w, "stages_done", done);
    dare_json_int(w, "stages_total", REPAIR_STAGE_COUNT);
    // A stage is due once a repair is called for: the check found the risk,
    // or the repair is under way; never for a module without risk.
    int called_for = done > 0 || scan->verdict == VERDICT_AT_RISK;
    // Stages count from 0, so the number done also names the next one: after one stage it is stage
    // 1. With none done and a no-risk verdict the value is null.
    dare_json_string_or_null(w, "next_stage", called_for ? dare_repair_stage_id(done) : NULL);
    dare_json_close(w, '}');
}

static void write_verdict(struct json_writer *w, const struct lockscan_run *scan)
{
    // Tests for EXT_CSD rather than for VERDICT_NONE: null means there was no state to judge,
    // while the id "none" means a state was read but led to no verdict.
    if (!scan->run.have_ext_csd) {
        dare_json_null(w, "verdict");
        return;
    }
    dare_json_object(w, "verdict");
    dare_json_string(w, "id", verdict_id(scan->verdict));
    dare_json_decision_lines(w, "lines", &scan->run);
    dare_json_close(w, '}');
}

// The keys of lockscan/1 before "output".
static void write_body(struct json_writer *w, const void *record)
{
    const struct lockscan_run *scan = (const struct lockscan_run *)record;
    write_health(w, scan);
    dare_json_state(w, &scan->run);
    write_verdict(w, scan);
    write_repair(w, scan);
}

// The program table passes its record as an untyped pointer; the cast holds because lockscan_main
// hands over a struct lockscan_run.
static enum run_outcome outcome(const void *record)
{
    return dare_lockscan_outcome((const struct lockscan_run *)record);
}

static int write_exposition(FILE *out, const void *record)
{
    return dare_lockscan_write_exposition(out, (const struct lockscan_run *)record);
}

// The initialisers are positional and must follow the field order of struct run_program. The
// extern declaration in the header gives this const object external linkage, which C++ would
// otherwise make local to the file.
const struct run_program lockscan_program = {
    "lockscan", "lockscan/1", 0, outcome, write_body, NULL, write_exposition,
};
