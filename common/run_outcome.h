// SPDX-License-Identifier: MIT
// Every outcome either program reports, with its exit status: the one
// place that ties an outcome id (docs/json.md) to its status.
#ifndef COMMON_RUN_OUTCOME_H
#define COMMON_RUN_OUTCOME_H

enum run_outcome {
    OUTCOME_NOT_SETTLED = 0, // the run has not reached its outcome yet
    // lockscan
    OUTCOME_NO_RISK,
    OUTCOME_REPAIRED,
    OUTCOME_AT_RISK,
    OUTCOME_REPAIR_INCOMPLETE,
    OUTCOME_RISK_UNKNOWN,
    OUTCOME_REPAIR_IN_PROGRESS,
    // mendora
    OUTCOME_NOTHING_DUE,
    OUTCOME_STAGE_DONE,
    OUTCOME_STAGE_FAILED,
    OUTCOME_STATE_UNKNOWN,
    OUTCOME_STAGE_NOT_TAKEN, // a stage before the last printed OK, the device did not move
    // mendora --dry-run
    OUTCOME_READY,
    OUTCOME_NOT_READY,
    OUTCOME_NOTHING_DUE_DRY_RUN, // the eMMC is recovered: no run is needed
    // both
    OUTCOME_REPAIR_FAILED,
    OUTCOME_DEVICE_UNREADABLE,
    OUTCOME_BUSY,
    OUTCOME_INTERRUPTED, // its status is 128 plus the signal's number
    OUTCOME_COUNT
};

// The outcome's id, such as "at-risk".
const char *dare_run_outcome_id(enum run_outcome outcome);

// Its exit status; for OUTCOME_INTERRUPTED, 128 + sig.
int dare_run_outcome_status(enum run_outcome outcome, int sig);

#endif
