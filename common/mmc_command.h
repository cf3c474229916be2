// SPDX-License-Identifier: MIT
// The one way every sender issues a device command: a freshly zeroed
// mmc_ioc_cmd, filled for one command, handed to the driver with one ioctl.
#ifndef COMMON_MMC_COMMAND_H
#define COMMON_MMC_COMMAND_H

#include <linux/mmc/ioctl.h>

#include "common/mmc_flags.h"

// Zeroes all of *cmd, fills opcode, arg and flags and issues it on fd.
// Returns the ioctl result; *cmd keeps the response words for the caller.
int dare_emmc_send_cmd(int fd, struct mmc_ioc_cmd *cmd, __u32 opcode, __u32 arg,
                       unsigned int flags);

// As dare_emmc_send_cmd, for a command with one data block of blksz bytes at
// data: write_flag 1 sends it to the device, 0 reads into it.
int dare_emmc_send_data_cmd(int fd, struct mmc_ioc_cmd *cmd, __u32 opcode, __u32 arg,
                            unsigned int flags, int write_flag, void *data, unsigned int blksz);

// hook runs before every command from now on (NULL: none). It may end the
// process, never between the ioctl and what follows it.
void dare_mmc_before_command(void (*hook)(void));

#endif
