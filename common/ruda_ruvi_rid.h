// SPDX-License-Identifier: MIT
// The command log line that both programs print for a failed command. Its
// console utilities (the number reader and the hex dump) live beside it in
// ruda_ruvi_rid_console, built for the tests and fuzzers only.
#ifndef COMMON_RUDA_RUVI_RID_H
#define COMMON_RUDA_RUVI_RID_H

#include <linux/mmc/ioctl.h>

// Prints the one-line record of a failed command: opcode, argument and the
// four response words as the driver left them. Always returns 0.
int dare_emmc_ioctl_cmd_log(struct mmc_ioc_cmd cmd);

#endif
