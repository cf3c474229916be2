// SPDX-License-Identifier: MIT
#include "repair/repair_stage.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "common/repair_state.h"

// Image file names by stage and capacity class.
static const char *const interim_names[] = {"FW_4G_00_FFU_v2u70r082744a7d8.bin",
                                            "FW_8G_00_FFU_v2u70r082744a7d8.bin"};
static const char *const final_names[] = {"FW_4G_08_FFU_2revado661396162.bin",
                                          "FW_8G_08_FFU_2revado661396162.bin"};

enum repair_stage dare_repair_due_stage(enum repair_state state)
{
    // Both patched states lead to the final image; a state without a case here yields STAGE_NONE,
    // so nothing is sent for it.
    switch (state) {
    case REPAIR_STATE_REPAIRED:
        return STAGE_RECOVERED;
    case REPAIR_STATE_NOT_STARTED:
        return STAGE_FIRST;
    case REPAIR_STATE_FIRST_DONE:
        return STAGE_POWER_OFF;
    case REPAIR_STATE_PATCHED:
    case REPAIR_STATE_PATCHED_ALT:
        return STAGE_FINAL;
    case REPAIR_STATE_FAILED:
        return STAGE_REPAIR_FAILED;
    default:
        return STAGE_NONE;
    }
}

const char *dare_repair_image_name(enum repair_stage stage, const struct emmc_repair_state *state)
{
    // Index 0 is the 4G file and 1 the 8G file. Any class string other than "4G" selects 8G, so
    // the caller has to rule out an unknown capacity first.
    int class_8g = strcmp(state->capacity_class, "4G") != 0;
    return stage == STAGE_FIRST ? interim_names[class_8g] : final_names[class_8g];
}

int dare_repair_image_path(char *path, enum repair_stage stage,
                           const struct emmc_repair_state *state)
{
    if (getcwd(path, CWD_BUF_SIZE) == NULL)
        return -1;
    size_t len = strlen(path);
    // The longest directory getcwd accepts here is 259 characters; with the slash, a 33-character
    // name and the null that makes 294, exactly IMAGE_PATH_SIZE. A longer image name needs a
    // larger IMAGE_NAME_LEN.
    snprintf(path + len, IMAGE_PATH_SIZE - len, "/%s", dare_repair_image_name(stage, state));
    return 0;
}
