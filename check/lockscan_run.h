// What a lockscan run found: the shared run result, the health report's
// outcome and the verdict row. Read by the JSON writer and the metrics.
#ifndef CHECK_LOCKSCAN_RUN_H
#define CHECK_LOCKSCAN_RUN_H

#include "run_result.h"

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

// The outcome of a run: its id (docs/json.md) and exit status.
struct lockscan_outcome {
    const char *id;
    int status;
};
struct lockscan_outcome dare_lockscan_outcome(const struct lockscan_run *scan);

// "at-risk", "no-risk" or "unknown".
const char *dare_lockscan_risk_name(int risk);

// Ends the capture, writes the lockscan/1 document to standard output and
// returns the exit status of its outcome.
int dare_lockscan_write_json(struct lockscan_run *scan);

// Ends the capture, writes the run's metrics in the Prometheus text
// exposition format to standard output and returns the exit status of its
// outcome.
int dare_lockscan_write_metrics(struct lockscan_run *scan);

// Writes the same metrics into the file at path, replacing it whole (a
// file beside it, renamed over it). Returns 0, or -1 after a message on
// standard error; the old file is then left as it was.
int dare_lockscan_write_metrics_file(const struct lockscan_run *scan, const char *path);

#endif
