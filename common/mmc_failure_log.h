// SPDX-License-Identifier: MIT
// The record of failed device commands that the JSON mode reports. The
// command channel fills it only while a log is set, so text mode records
// nothing.
#ifndef COMMON_MMC_FAILURE_LOG_H
#define COMMON_MMC_FAILURE_LOG_H

#include <linux/mmc/ioctl.h>

// A run fails at most 52 commands (lockscan's 51 health reads and its
// EXT_CSD read); mendora stops at its first.
#define MMC_FAILURE_LOG_SIZE 64
#define MMC_LOG_LINE_SIZE 128

struct mmc_failure {
    __u32 opcode;
    __u32 arg;
    int ioctl_result;
    int error_number;                 // errno right after the failed ioctl; 0 when it set none
    char log_line[MMC_LOG_LINE_SIZE]; // the command log line without its line end; "" if none
};

struct mmc_failure_log {
    int count;
    struct mmc_failure entries[MMC_FAILURE_LOG_SIZE];
};

// From now on every failed command is appended to log; NULL stops recording.
void dare_mmc_record_failures(struct mmc_failure_log *log);

// Attaches the command log line printed for cmd to its failure record.
void dare_mmc_note_log_line(const struct mmc_ioc_cmd *cmd, const char *line);

#endif
