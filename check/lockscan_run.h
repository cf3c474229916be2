// SPDX-License-Identifier: MIT
// What a lockscan run found: the shared run result, the health report's
// outcome and the verdict row. Filled by the driver, read by the JSON writer
// and the metrics; a record with no code of its own.
#ifndef CHECK_LOCKSCAN_RUN_H
#define CHECK_LOCKSCAN_RUN_H

#include "check/zero_duvi_zazovi.h"
#include "common/run_result.h"

// Rows of the verdict table, in the order they are tested.
enum verdict {
    VERDICT_NONE, // no row matched: nothing printed
    VERDICT_REPAIR_FAILED,
    VERDICT_AT_RISK,
    VERDICT_REPAIRED,
    VERDICT_REPAIR_INCOMPLETE,
    VERDICT_NO_RISK,
    VERDICT_RISK_UNKNOWN,
};

struct lockscan_run {
    struct run_result run;
    enum health_report health_report;
    enum health_risk risk;
    enum verdict verdict; // valid when run.have_ext_csd
};

#endif
