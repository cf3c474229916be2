// SPDX-License-Identifier: MIT
// The repair's decision table and its image files: which stage the device's
// state calls for and which image that stage sends. The driver runs the
// stage; the dry run only reports it.
#ifndef REPAIR_REPAIR_STAGE_H
#define REPAIR_REPAIR_STAGE_H

#include "common/repair_state.h"

// getcwd gets this much room, so a working directory of 260 characters or
// more is refused; the image path buffer has room for the name behind it.
#define CWD_BUF_SIZE 260
#define IMAGE_NAME_LEN 34
#define IMAGE_PATH_SIZE (CWD_BUF_SIZE - 1 + IMAGE_NAME_LEN + 1)

// Rows of the decision table.
enum repair_stage {
    STAGE_NONE = 0,          // no row matches: nothing is done
    STAGE_FIRST = 1,         // steps 1 and 2: vendor sequence, interim firmware
    STAGE_POWER_OFF = 2,     // step 3: power-off notification
    STAGE_FINAL = 3,         // step 4: final firmware
    STAGE_RECOVERED = 4,     // reports the recovery
    STAGE_REPAIR_FAILED = 5, // reports the failed procedure
};

// The first row of the decision table that the classified state matches.
enum repair_stage dare_repair_due_stage(enum repair_state state);

// The image file name of the stage (STAGE_FIRST: the interim image, any
// other: the final one) for the capacity class of the classified state,
// without a directory; a static string.
const char *dare_repair_image_name(enum repair_stage stage, const struct emmc_repair_state *state);

// Fills path (IMAGE_PATH_SIZE bytes) with the working directory and the
// image name of the stage (STAGE_FIRST or STAGE_FINAL) for the device's
// capacity class. Returns 0, or -1 with errno set by getcwd.
int dare_repair_image_path(char *path, enum repair_stage stage,
                           const struct emmc_repair_state *state);

#endif
