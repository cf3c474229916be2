// The lockscan/1 document (docs/json.md).
#include <stdio.h>
#include <stdlib.h>

#include "emmc_ext_csd.h"
#include "lockscan_run.h"
#include "run_interrupt.h"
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

// A state that no row reports is "repair incomplete" when a mendora stage
// is due in it (status 1 with the interim revision), else unknown.
struct lockscan_outcome dare_lockscan_outcome(const struct lockscan_run *scan)
{
    const struct run_result *run = &scan->run;
    int sig = dare_run_interrupt_outcome();
    if (sig != 0)
        return {"interrupted", 128 + sig};
    if (run->busy)
        return {"busy", 6};
    if (!run->have_ext_csd)
        return {"device-unreadable", 5};
    switch (scan->verdict) {
    case VERDICT_REPAIR_FAILED:
        return {"repair-failed", 3};
    case VERDICT_AT_RISK:
        return {"at-risk", 1};
    case VERDICT_REPAIRED:
        return {"repaired", 0};
    case VERDICT_REPAIR_INCOMPLETE:
        return {"repair-incomplete", 2};
    case VERDICT_NO_RISK:
        return {"no-risk", 0};
    default:
        break;
    }
    if (dare_emmc_status_is_patched(dare_emmc_patch_status(run->ext_csd)) &&
        dare_emmc_fw_rev_is(run->ext_csd, FW_REV_INTERIM))
        return {"repair-incomplete", 2};
    return {"risk-unknown", 4};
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
    dare_json_output_and_failures(&w, run);
    struct lockscan_outcome outcome = dare_lockscan_outcome(scan);
    int status = dare_json_outcome(&w, outcome.id, outcome.status);
    dare_json_end(&w);
    free(run->output);
    return status;
}

static int write_document(void *scan)
{
    return dare_lockscan_write_json((struct lockscan_run *)scan);
}

int dare_lockscan_capture_begin(struct lockscan_run *scan, int json)
{
    if (dare_run_capture_begin(&scan->run) != 0)
        return -1;
    if (json)
        dare_run_interrupt_arm("lockscan", write_document, scan);
    return 0;
}
