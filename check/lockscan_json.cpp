// The lockscan/1 document (docs/json.md).
#include <stdio.h>
#include <stdlib.h>

#include "lockscan_run.h"
#include "repair_state.h"
#include "run_report.h"
#include "zero_duvi_zazovi.h"

static const char *verdict_id(int verdict)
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

// Between the first stage and the last the repair is under way, whatever
// row the text prints (the at-risk lines, "not executed correctly" or
// nothing); a state that no row reports is unknown.
struct lockscan_outcome dare_lockscan_outcome(const struct lockscan_run *scan)
{
    const struct run_result *run = &scan->run;
    if (run->busy)
        return {"busy", 6};
    if (!run->have_ext_csd)
        return {"device-unreadable", 5};
    if (dare_repair_in_progress(dare_repair_state_of(run->ext_csd)))
        return {"repair-in-progress", 7};
    switch (scan->verdict) {
    case VERDICT_REPAIR_FAILED:
        return {"repair-failed", 3};
    case VERDICT_AT_RISK:
        return {"at-risk", 1};
    case VERDICT_REPAIRED:
        return {"repaired", 0};
    case VERDICT_NO_RISK:
        return {"no-risk", 0};
    default:
        return {"risk-unknown", 4};
    }
}

static const char *report_name(int report)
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

const char *dare_lockscan_risk_name(int risk)
{
    if (risk == HEALTH_RISK_AT_RISK)
        return "at-risk";
    if (risk == HEALTH_RISK_NONE)
        return "no-risk";
    return "unknown";
}

static void write_health(struct json_writer *w, const struct lockscan_run *scan)
{
    if (scan->health_report == HEALTH_REPORT_NOT_RUN) {
        dare_json_null(w, "health");
        return;
    }
    dare_json_object(w, "health");
    dare_json_string(w, "report", report_name(scan->health_report));
    dare_json_string(w, "risk", dare_lockscan_risk_name(scan->risk));
    dare_json_close(w, '}');
}

// The mendora stage that is due after `done` stages, as mendora --json
// names it.
static const char *next_stage_id(int done)
{
    static const char *const ids[REPAIR_STAGE_COUNT] = {"first-stage", "power-off-notification",
                                                        "final-stage"};
    return done < REPAIR_STAGE_COUNT ? ids[done] : NULL;
}

static void write_repair(struct json_writer *w, const struct lockscan_run *scan)
{
    int done = scan->run.have_ext_csd
                   ? dare_repair_stages_done(dare_repair_state_of(scan->run.ext_csd))
                   : -1;
    if (done < 0) {
        dare_json_null(w, "repair");
        return;
    }
    dare_json_object(w, "repair");
    dare_json_int(w, "stages_done", done);
    dare_json_int(w, "stages_total", REPAIR_STAGE_COUNT);
    dare_json_string_or_null(w, "next_stage", next_stage_id(done));
    dare_json_close(w, '}');
}

static void write_verdict(struct json_writer *w, const struct lockscan_run *scan)
{
    if (!scan->run.have_ext_csd) {
        dare_json_null(w, "verdict");
        return;
    }
    dare_json_object(w, "verdict");
    dare_json_string(w, "id", verdict_id(scan->verdict));
    dare_json_decision_lines(w, "lines", &scan->run);
    dare_json_close(w, '}');
}

int dare_lockscan_write_json(struct lockscan_run *scan)
{
    struct run_result *run = &scan->run;
    dare_run_capture_end(run);

    struct json_writer w;
    dare_json_begin(&w, stdout);
    dare_json_header(&w, "lockscan/1", "lockscan", run);
    write_health(&w, scan);
    dare_json_state(&w, run);
    write_verdict(&w, scan);
    write_repair(&w, scan);
    dare_json_output_and_failures(&w, run);
    struct lockscan_outcome outcome = dare_lockscan_outcome(scan);
    int status = dare_json_outcome(&w, outcome.id, outcome.status);
    dare_json_end(&w);
    free(run->output);
    return status;
}
