// SPDX-License-Identifier: MIT
// The one EXT_CSD read that JSON mode adds after a stage, so the document
// tells the state the device now shows instead of predicting it, and what
// that state says about the stage.
#include "repair/mendora_state_after.h"

#include <string.h>

#include "common/mmc_command.h"
#include "common/repair_state.h"

void dare_mendora_read_state_after(int fd, struct mendora_run *repair)
{
    if (repair->steps == 0)
        return; // no stage sent anything
    // A failure of this read is not one of the run's: it prints nothing and
    // stays out of the failures, and the document's state_after is null.
    dare_mmc_record_failures(NULL);
    struct mmc_ioc_cmd cmd;
    int ret = dare_emmc_send_data_cmd(fd, &cmd, MMC_SEND_EXT_CSD, 0, MMC_FLAGS_ADTC_R1, 0,
                                      repair->ext_csd_after, EXT_CSD_SIZE);
    dare_mmc_record_failures(&repair->run.failures);
    repair->have_state_after = ret == 0;
    if (repair->have_state_after)
        dare_repair_state_read(repair->ext_csd_after, &repair->state_after);
}

// The state's parts a stage changes: the status byte and the firmware
// version.
static int state_unchanged(const unsigned char *before, const unsigned char *after)
{
    return dare_emmc_patch_status(before) == dare_emmc_patch_status(after) &&
           memcmp(before + EXT_CSD_FIRMWARE_VERSION, after + EXT_CSD_FIRMWARE_VERSION,
                  EXT_CSD_FIRMWARE_VERSION_LEN) == 0;
}

int dare_mendora_device_unmoved(const struct mendora_run *repair)
{
    return repair->have_state_after && repair->stage_result == STAGE_RESULT_OK &&
           state_unchanged(repair->run.ext_csd, repair->ext_csd_after);
}

int dare_mendora_failed_after(const struct mendora_run *repair)
{
    return repair->have_state_after &&
           dare_repair_due_stage(repair->state_after.state) == STAGE_REPAIR_FAILED;
}
