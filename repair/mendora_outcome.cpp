// SPDX-License-Identifier: MIT
// How a mendora run ended, as the outcome its record carries.
#include "repair/mendora_outcome.h"
#include "repair/mendora_state_after.h"

enum run_outcome dare_mendora_outcome(const struct mendora_run *repair)
{
    if (repair->dry_run) {
        switch (repair->preflight.verdict) {
        case PREFLIGHT_READY:
            return OUTCOME_READY;
        case PREFLIGHT_NOTHING_DUE:
            return OUTCOME_NOTHING_DUE_DRY_RUN;
        default:
            return OUTCOME_NOT_READY;
        }
    }
    if (repair->run.busy)
        return OUTCOME_BUSY;
    if (!repair->run.have_ext_csd)
        return OUTCOME_DEVICE_UNREADABLE;
    switch (repair->stage) {
    case STAGE_RECOVERED:
        return OUTCOME_NOTHING_DUE;
    case STAGE_REPAIR_FAILED:
        return OUTCOME_REPAIR_FAILED;
    case STAGE_NONE:
        return OUTCOME_STATE_UNKNOWN;
    default:
        break;
    }
    // The device's word after the stage goes before the steps' own: a
    // repair it reports failed, or a stage it did not take before the last
    // one (the final firmware may take effect at the power cycle that
    // follows the final stage).
    if (dare_mendora_failed_after(repair))
        return OUTCOME_REPAIR_FAILED;
    if (repair->stage_result != STAGE_RESULT_OK)
        return OUTCOME_STAGE_FAILED;
    if (dare_mendora_device_unmoved(repair) && repair->stage != STAGE_FINAL)
        return OUTCOME_STAGE_NOT_TAKEN;
    return OUTCOME_STAGE_DONE;
}
