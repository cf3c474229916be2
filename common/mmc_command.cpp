// SPDX-License-Identifier: MIT
#include "common/mmc_command.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>

#include "common/download_progress.h"
#include "common/mmc_failure_log.h"

// Where failed commands are recorded; NULL in text mode.
static struct mmc_failure_log *failure_log = NULL;

void dare_mmc_record_failures(struct mmc_failure_log *log)
{
    failure_log = log;
}

// Called before every command; NULL unless a --json run armed its interrupt.
static void (*before_command)(void) = NULL;

void dare_mmc_before_command(void (*hook)(void))
{
    before_command = hook;
}

static void record_failure(const struct mmc_ioc_cmd *cmd, int ret, int error_number)
{
    if (failure_log == NULL || failure_log->count == MMC_FAILURE_LOG_SIZE)
        return;
    struct mmc_failure *failure = &failure_log->entries[failure_log->count++];
    failure->opcode = cmd->opcode;
    failure->arg = cmd->arg;
    failure->ioctl_result = ret;
    failure->error_number = error_number;
    failure->log_line[0] = '\0';
}

void dare_mmc_note_log_line(const struct mmc_ioc_cmd *cmd, const char *line)
{
    if (failure_log == NULL || failure_log->count == 0)
        return;
    struct mmc_failure *last = &failure_log->entries[failure_log->count - 1];
    if (last->opcode != cmd->opcode || last->arg != cmd->arg)
        return; // a log line for a command that did not fail here
    size_t len = strcspn(line, "\n");
    if (len >= sizeof(last->log_line))
        len = sizeof(last->log_line) - 1;
    memcpy(last->log_line, line, len);
    last->log_line[len] = '\0';
}

int dare_emmc_send_data_cmd(int fd, struct mmc_ioc_cmd *cmd, __u32 opcode, __u32 arg,
                            unsigned int flags, int write_flag, void *data, unsigned int blksz)
{
    memset(cmd, 0, sizeof(*cmd));
    cmd->opcode = opcode;
    cmd->arg = arg;
    cmd->flags = flags;
    if (data != NULL) {
        cmd->write_flag = write_flag;
        cmd->blksz = blksz;
        cmd->blocks = 1;
        mmc_ioc_cmd_set_data((*cmd), data);
    }
    if (before_command != NULL)
        before_command(); // an interrupted --json run may end here
    errno = 0;
    int ret = ioctl(fd, MMC_IOC_CMD, cmd);
    if (ret != 0) {
        // Taken before anything else can overwrite it; only the JSON record
        // reads it, the text lines never do.
        int error_number = errno;
        dare_progress_erase(); // the sender's failure lines follow on a clean line
        record_failure(cmd, ret, error_number);
    }
    return ret;
}

int dare_emmc_send_cmd(int fd, struct mmc_ioc_cmd *cmd, __u32 opcode, __u32 arg, unsigned int flags)
{
    return dare_emmc_send_data_cmd(fd, cmd, opcode, arg, flags, 0, NULL, 0);
}
