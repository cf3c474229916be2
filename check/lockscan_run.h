// SPDX-License-Identifier: MIT
// What a lockscan run found: the shared run result, the health report's
// outcome and the verdict row. Read by the JSON writer and the metrics.
#ifndef CHECK_LOCKSCAN_RUN_H
#define CHECK_LOCKSCAN_RUN_H

#include <stdio.h>

#include "common/run_result.h"

// Rows of the verdict table, in the order they are tested.
#define VERDICT_NONE 0 // no row matched: nothing printed
#define VERDICT_REPAIR_FAILED 1
#define VERDICT_AT_RISK 2
#define VERDICT_REPAIRED 3
#define VERDICT_REPAIR_INCOMPLETE 4
#define VERDICT_NO_RISK 5
#define VERDICT_RISK_UNKNOWN 6

// health_report before the collection ran.
#define HEALTH_REPORT_NOT_RUN (-1)

struct lockscan_run {
    struct run_result run;
    int health_report; // HEALTH_REPORT_* or HEALTH_REPORT_NOT_RUN
    int risk;          // HEALTH_RISK_*
    int verdict;       // VERDICT_*, valid when run.have_ext_csd
};

// Stores the run's outcome (docs/json.md) in scan->run.outcome.
void dare_lockscan_settle_outcome(struct lockscan_run *scan);

// "at-risk", "no-risk" or "unknown".
const char *dare_lockscan_risk_name(int risk);

// Starts the capture of a --json or --metrics run; a --json run also gets
// its document when a signal interrupts it. Returns -1 as
// dare_run_capture_begin.
int dare_lockscan_capture_begin(struct lockscan_run *scan, int json);

// Ends the capture, writes the lockscan/1 document to standard output and
// returns the exit status of its outcome.
int dare_lockscan_write_json(struct lockscan_run *scan);

// Ends the capture, writes the run's metrics in the Prometheus text
// exposition format to standard output and returns the exit status of its
// outcome.
int dare_lockscan_write_metrics(struct lockscan_run *scan);

// The exposition of the check into out. Returns 0, or -1 when a write
// failed.
int dare_lockscan_write_exposition(FILE *out, const struct lockscan_run *scan);

// Writes the same metrics into the file at path, replacing it whole (a
// file beside it, renamed over it). Only a regular file that is empty or
// holds lockscan's metrics is replaced, and only by a check that was not
// interrupted: an interrupted one returns 0 and leaves the file as it was.
// Returns 0, or -1 after a message on standard error; the old file is then
// left as it was.
int dare_lockscan_write_metrics_file(struct lockscan_run *scan, const char *path);

#endif
