// SPDX-License-Identifier: MIT
// What a lockscan run found: the shared run result, the health report's
// outcome and the verdict row. Filled by the driver, read by the JSON writer
// and the metrics; a record with no code of its own.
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

#endif
