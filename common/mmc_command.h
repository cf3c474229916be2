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

// Fills *cmd as dare_emmc_send_data_cmd would send it, without sending it
// (data NULL: a command without a data phase).
void dare_emmc_fill_cmd(struct mmc_ioc_cmd *cmd, __u32 opcode, __u32 arg, unsigned int flags,
                        int write_flag, void *data, unsigned int blksz);

// The longest group a sender issues in one call (the driver takes up to
// MMC_IOC_MAX_CMDS).
#define MMC_MULTI_CMD_MAX 8

// Sends the n filled records (n at most MMC_MULTI_CMD_MAX) in one
// MMC_IOC_MULTI_CMD call; the driver issues them in order and stops at the
// first that fails. Returns the ioctl result, and on failure sets *failed
// to the index of the record that failed (0 when the driver refused the
// call before sending any); -1 on success. Every record comes back as the
// driver left it; those it never sent have response words of zero, as a
// command that was not sent has in the single-command path.
int dare_emmc_send_multi_cmd(int fd, struct mmc_ioc_cmd *cmds, unsigned int n, int *failed);

// Whether fd's driver takes MMC_IOC_MULTI_CMD: an empty call, which sends
// the card nothing. Returns 0, or the ioctl result with *error_number set.
int dare_emmc_multi_cmd_probe(int fd, int *error_number);

// hook runs before every command from now on (NULL: none). It may end the
// process, never between the ioctl and what follows it.
void dare_mmc_before_command(void (*hook)(void));

#endif
