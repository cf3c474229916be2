// SPDX-License-Identifier: MIT
#include "common/repair_state.h"

#include <stddef.h>

#include "common/emmc_ext_csd.h"

// Reduces an EXT_CSD image to one repair_state, then answers questions about progress from that
// value alone. dare_repair_state_read collects the status byte, revision and capacity class;
// state_of combines the first two, and the capacity has no influence on the state. The count of
// finished stages comes from the state, and both the stage id and the in-progress answer build on
// that count.
static enum emmc_revision revision_of(const unsigned char *ext_csd)
{
    if (dare_emmc_fw_rev_is(ext_csd, FW_REV_BLANK))
        return EMMC_REVISION_BLANK;
    if (dare_emmc_fw_rev_is(ext_csd, FW_REV_INTERIM))
        return EMMC_REVISION_INTERIM;
    if (dare_emmc_fw_rev_is(ext_csd, FW_REV_FINAL))
        return EMMC_REVISION_FINAL;
    return EMMC_REVISION_OTHER;
}

// The one place where status byte and revision become a state.
static enum repair_state state_of(int status, enum emmc_revision revision)
{
    switch (status) {
    // Tested without looking at the revision, so a failure is reported whatever firmware the
    // device carries.
    case PATCH_STATUS_FAILED:
        return REPAIR_STATE_FAILED;
    case PATCH_STATUS_PENDING:
        if (revision == EMMC_REVISION_BLANK)
            return REPAIR_STATE_NOT_STARTED;
        if (revision == EMMC_REVISION_INTERIM)
            return REPAIR_STATE_FIRST_DONE;
        return REPAIR_STATE_UNPATCHED;
    case PATCH_STATUS_PATCHED:
    case PATCH_STATUS_PATCHED_ALT:
        if (revision == EMMC_REVISION_FINAL)
            return REPAIR_STATE_REPAIRED;
        // The two patched values stay distinct only with the interim revision; with the final one
        // both have already become REPAIRED.
        if (revision == EMMC_REVISION_INTERIM)
            return status == PATCH_STATUS_PATCHED ? REPAIR_STATE_PATCHED : REPAIR_STATE_PATCHED_ALT;
        return REPAIR_STATE_UNKNOWN;
    default:
        return REPAIR_STATE_UNKNOWN;
    }
}

void dare_repair_state_read(const unsigned char *ext_csd, struct emmc_repair_state *out)
{
    out->status_byte = dare_emmc_patch_status(ext_csd);
    out->revision = revision_of(ext_csd);
    out->capacity_class = dare_emmc_capacity_class(ext_csd);
    // Has to come last, since it reads the two fields filled above.
    out->state = state_of(out->status_byte, out->revision);
}

int dare_repair_stages_done(enum repair_state state)
{
    switch (state) {
    case REPAIR_STATE_NOT_STARTED:
        return 0;
    case REPAIR_STATE_FIRST_DONE:
        return 1;
    case REPAIR_STATE_PATCHED:
    case REPAIR_STATE_PATCHED_ALT:
        return 2;
    case REPAIR_STATE_REPAIRED:
        return REPAIR_STAGE_COUNT;
    default:
        return -1;
    }
}

const char *dare_repair_stage_id(int done)
{
    static const char *const ids[REPAIR_STAGE_COUNT] = {"first-stage", "power-off-notification",
                                                        "final-stage"};
    // The number of finished stages is also the index of the next: 1 done gives
    // "power-off-notification".
    return done >= 0 && done < REPAIR_STAGE_COUNT ? ids[done] : NULL;
}

int dare_repair_in_progress(enum repair_state state)
{
    int done = dare_repair_stages_done(state);
    // True for 1 and 2 only; the -1 of a state without a stage count fails the first test.
    return done > 0 && done < REPAIR_STAGE_COUNT;
}

const char *dare_emmc_revision_id(enum emmc_revision revision)
{
    switch (revision) {
    case EMMC_REVISION_BLANK:
        return "blank";
    case EMMC_REVISION_INTERIM:
        return "interim";
    case EMMC_REVISION_FINAL:
        return "final";
    default:
        return "other";
    }
}
