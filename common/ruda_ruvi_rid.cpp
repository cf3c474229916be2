// SPDX-License-Identifier: MIT
#include "common/ruda_ruvi_rid.h"

#include <stdio.h>

#include "common/mmc_failure_log.h"

// Formats a command and its four response words once, then uses that same line for stdout and for
// the command's failure record, if there is one.
int dare_emmc_ioctl_cmd_log(struct mmc_ioc_cmd cmd)
{
    char line[MMC_LOG_LINE_SIZE];
    snprintf(line, sizeof(line),
             "DARE eMMC : CMD%d Arg:0x%08x Rsp0:0x%08x Rsp1:0x%08x Rsp2:0x%08x Rsp3:0x%08x\n",
             (int)cmd.opcode, cmd.arg, cmd.response[0], cmd.response[1], cmd.response[2],
             cmd.response[3]);
    fputs(line, stdout);
    dare_mmc_note_log_line(&cmd, line);
    return 0;
}
