// SPDX-License-Identifier: MIT
// What a mendora run did: the shared run result, the stage the device's
// state called for and how its steps ended. Read by the JSON writer.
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
    int steps; // steps that reached their verdict
    int step_number[MENDORA_MAX_STEPS];
    int step_ok[MENDORA_MAX_STEPS];
    char image_path[IMAGE_PATH_SIZE]; // "" when the stage has no image path
    int dry_run;
    struct preflight_report preflight; // with dry_run
    int have_state_after;              // ext_csd_after holds EXT_CSD as read after the stage
    unsigned char ext_csd_after[EXT_CSD_SIZE];
    struct emmc_repair_state state_after; // ext_csd_after classified
};

// JSON mode only: after a stage that sent commands, reads EXT_CSD once more
// into repair->ext_csd_after and classifies it. Text mode never sends this
// read.
void dare_mendora_read_state_after(int fd, struct mendora_run *repair);

// Stores the run's outcome in repair->run.outcome.
void dare_mendora_settle_outcome(struct mendora_run *repair);

// Starts a --json run: the capture of the text lines, and the document an
// interrupting signal still gets. Returns -1 as dare_run_capture_begin.
int dare_mendora_json_begin(struct mendora_run *repair);

// Ends the capture, writes the mendora/1 document to standard output and
// returns the exit status of its outcome.
int dare_mendora_write_json(struct mendora_run *repair);

#endif
