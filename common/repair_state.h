// SPDX-License-Identifier: MIT
// The repair's state as the EXT_CSD image shows it: which firmware-revision
// signature the device carries, its status byte and capacity class, and the
// one state value that the repair's stage table, lockscan's verdict table,
// the JSON documents and the metrics all look up.
#ifndef COMMON_REPAIR_STATE_H
#define COMMON_REPAIR_STATE_H

// Firmware-revision signatures (FIRMWARE_VERSION, bytes 254..261).
enum emmc_revision {
    EMMC_REVISION_OTHER, // none of the three
    EMMC_REVISION_BLANK,
    EMMC_REVISION_INTERIM,
    EMMC_REVISION_FINAL,
};

// How far the repair has come. The repair's three stages are the first
// stage (steps 1 and 2), the power-off notification (step 3) and the final
// stage (step 4).
enum repair_state {
    REPAIR_STATE_UNKNOWN,     // no rule of either program applies
    REPAIR_STATE_UNPATCHED,   // status 0 with the final or another revision
    REPAIR_STATE_NOT_STARTED, // status 0, blank: the first stage is due
    REPAIR_STATE_FIRST_DONE,  // status 0, interim: step 3 is due
    REPAIR_STATE_PATCHED,     // status 1, interim: step 4 is due
    REPAIR_STATE_PATCHED_ALT, // status 3, interim: step 4 is due
    REPAIR_STATE_REPAIRED,    // status 1 or 3, final
    REPAIR_STATE_FAILED,      // status 2, any revision
};

#define REPAIR_STAGE_COUNT 3

struct emmc_repair_state {
    int status_byte; // EXT_CSD_PATCH_STATUS, unsigned
    enum emmc_revision revision;
    const char *capacity_class; // "4G" or "8G"
    enum repair_state state;
};

// Classifies the EXT_CSD image. Each read of the register is classified
// once and the result handed on.
void dare_repair_state_read(const unsigned char *ext_csd, struct emmc_repair_state *out);

// The stages done in state: 0 to REPAIR_STAGE_COUNT, or -1 where the state
// tells nothing about them (unknown, unpatched, failed).
int dare_repair_stages_done(enum repair_state state);

// The id both JSON documents give the stage that follows `done` stages:
// "first-stage", "power-off-notification" or "final-stage"; NULL when all
// REPAIR_STAGE_COUNT are done (or done is negative).
const char *dare_repair_stage_id(int done);

// 1 between the end of the first stage and the end of the last.
int dare_repair_in_progress(enum repair_state state);

// "blank", "interim", "final" or "other".
const char *dare_emmc_revision_id(enum emmc_revision revision);

#endif
