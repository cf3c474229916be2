// SPDX-License-Identifier: MIT
// What a mendora run did: the shared run result, the stage the device's
// state called for and how its steps ended. Filled by the driver and the dry
// run, read by the JSON writer; a record with no code of its own.
#ifndef REPAIR_MENDORA_RUN_H
#define REPAIR_MENDORA_RUN_H

#include "common/run_result.h"
#include "repair/preflight_report.h"
#include "repair/repair_stage.h"

// How the stage ended.
enum stage_result {
    STAGE_RESULT_NONE = 0, // a report-only row, or the stage did not end
    STAGE_RESULT_OK = 1,
    STAGE_RESULT_FAIL = 2,
    STAGE_RESULT_NO_CWD = 3, // the image path could not be built
};

#define MENDORA_MAX_STEPS 2 // steps of one stage

struct mendora_run {
    struct run_result run;
    enum repair_stage stage; // valid when run.have_ext_csd
    enum stage_result stage_result;
    int stage_began; // a step's prompt was printed: the device may have moved since the read
    int steps;       // steps that reached their verdict
    int step_number[MENDORA_MAX_STEPS];
    int step_ok[MENDORA_MAX_STEPS];
    char image_path[IMAGE_PATH_SIZE]; // "" when the stage has no image path
    int dry_run;
    int atomic;                        // --atomic: the download's chunks in one call each
    struct preflight_report preflight; // with dry_run
    int have_state_after;              // ext_csd_after holds EXT_CSD as read after the stage
    unsigned char ext_csd_after[EXT_CSD_SIZE];
    struct emmc_repair_state state_after; // ext_csd_after classified
};

#endif
