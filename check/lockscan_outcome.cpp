// SPDX-License-Identifier: MIT
// How a lockscan run ended, as the outcome its record carries.
#include "check/lockscan_outcome.h"
#include "common/repair_state.h"

// Between the first stage and the last the repair is under way, whatever
// row the text prints (the at-risk lines, "not executed correctly" or
// nothing); a state that no row reports is unknown.
enum run_outcome dare_lockscan_outcome(const struct lockscan_run *scan)
{
    const struct run_result *run = &scan->run;
    if (run->busy)
        return OUTCOME_BUSY;
    if (!run->have_ext_csd)
        return OUTCOME_DEVICE_UNREADABLE;
    if (dare_repair_in_progress(run->state.state))
        return OUTCOME_REPAIR_IN_PROGRESS;
    switch (scan->verdict) {
    case VERDICT_REPAIR_FAILED:
        return OUTCOME_REPAIR_FAILED;
    case VERDICT_AT_RISK:
        return OUTCOME_AT_RISK;
    case VERDICT_REPAIRED:
        return OUTCOME_REPAIRED;
    case VERDICT_NO_RISK:
        return OUTCOME_NO_RISK;
    default:
        return OUTCOME_RISK_UNKNOWN;
    }
}
