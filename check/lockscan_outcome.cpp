// SPDX-License-Identifier: MIT
// How a lockscan run ended, as the outcome its record carries.
#include "emmc_ext_csd.h"
#include "lockscan_run.h"
#include "run_document.h"

// A state that no row reports is "repair incomplete" when a mendora stage
// is due in it (status 1 with the interim revision), else unknown.
static enum run_outcome outcome_of(const struct lockscan_run *scan)
{
    const struct run_result *run = &scan->run;
    if (run->busy)
        return OUTCOME_BUSY;
    if (!run->have_ext_csd)
        return OUTCOME_DEVICE_UNREADABLE;
    switch (scan->verdict) {
    case VERDICT_REPAIR_FAILED:
        return OUTCOME_REPAIR_FAILED;
    case VERDICT_AT_RISK:
        return OUTCOME_AT_RISK;
    case VERDICT_REPAIRED:
        return OUTCOME_REPAIRED;
    case VERDICT_REPAIR_INCOMPLETE:
        return OUTCOME_REPAIR_INCOMPLETE;
    case VERDICT_NO_RISK:
        return OUTCOME_NO_RISK;
    default:
        break;
    }
    if (dare_emmc_status_is_patched(dare_emmc_patch_status(run->ext_csd)) &&
        dare_emmc_fw_rev_is(run->ext_csd, FW_REV_INTERIM))
        return OUTCOME_REPAIR_INCOMPLETE;
    return OUTCOME_RISK_UNKNOWN;
}

void dare_lockscan_settle_outcome(struct lockscan_run *scan)
{
    dare_run_settle_outcome(&scan->run, outcome_of(scan));
}
