// SPDX-License-Identifier: MIT
#include "common/run_outcome.h"

// Maps an outcome to its id and exit status in one switch, from which both public functions take
// their half, so the pair stays together. The mapping is not one to one: several ids share a
// status, and "nothing-due" ends with 0 or, for the dry run, with 2.
struct outcome_entry {
    const char *id;
    int status;
};

static struct outcome_entry entry(enum run_outcome outcome)
{
    switch (outcome) {
    case OUTCOME_NO_RISK:
        return {"no-risk", 0};
    case OUTCOME_REPAIRED:
        return {"repaired", 0};
    case OUTCOME_AT_RISK:
        return {"at-risk", 1};
    case OUTCOME_REPAIR_INCOMPLETE:
        return {"repair-incomplete", 2};
    case OUTCOME_RISK_UNKNOWN:
        return {"risk-unknown", 4};
    case OUTCOME_REPAIR_IN_PROGRESS:
        return {"repair-in-progress", 7};
    case OUTCOME_NOTHING_DUE:
        return {"nothing-due", 0};
    case OUTCOME_STAGE_DONE:
        return {"stage-done", 1};
    case OUTCOME_STAGE_FAILED:
        return {"stage-failed", 2};
    case OUTCOME_STATE_UNKNOWN:
        return {"state-unknown", 4};
    case OUTCOME_STAGE_NOT_TAKEN:
        return {"stage-not-taken", 7};
    case OUTCOME_READY:
        return {"ready", 0};
    case OUTCOME_NOT_READY:
        return {"not-ready", 1};
    case OUTCOME_NOTHING_DUE_DRY_RUN:
        return {"nothing-due", 2};
    case OUTCOME_REPAIR_FAILED:
        return {"repair-failed", 3};
    case OUTCOME_DEVICE_UNREADABLE:
        return {"device-unreadable", 5};
    case OUTCOME_BUSY:
        return {"busy", 6};
    case OUTCOME_INTERRUPTED:
        // Only the base: dare_run_outcome_status adds the signal's number, so SIGINT (2) ends as
        // 130.
        return {"interrupted", 128};
    default:
        return {"none", 70}; // not settled: a fault of the program
    }
}

const char *dare_run_outcome_id(enum run_outcome outcome)
{
    return entry(outcome).id;
}

// sig counts for the interrupted outcome alone; with any other it is ignored.
int dare_run_outcome_status(enum run_outcome outcome, int sig)
{
    return entry(outcome).status + (outcome == OUTCOME_INTERRUPTED ? sig : 0);
}
