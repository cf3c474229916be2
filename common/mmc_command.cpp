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

void dare_emmc_fill_cmd(struct mmc_ioc_cmd *cmd, __u32 opcode, __u32 arg, unsigned int flags,
                        int write_flag, void *data, unsigned int blksz)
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
}

// One ioctl with the interrupt hook before it and errno taken right after.
static int issue(int fd, unsigned long request, void *arg, int *error_number)
{
    if (before_command != NULL)
        before_command(); // an interrupted --json run may end here
    errno = 0;
    int ret = ioctl(fd, request, arg);
    // Taken before anything else can overwrite it; only the JSON record
    // reads it, the text lines never do.
    *error_number = ret != 0 ? errno : 0;
    return ret;
}

int dare_emmc_send_data_cmd(int fd, struct mmc_ioc_cmd *cmd, __u32 opcode, __u32 arg,
                            unsigned int flags, int write_flag, void *data, unsigned int blksz)
{
    dare_emmc_fill_cmd(cmd, opcode, arg, flags, write_flag, data, blksz);
    int error_number;
    int ret = issue(fd, MMC_IOC_CMD, cmd, &error_number);
    if (ret != 0) {
        dare_progress_erase(); // the sender's failure lines follow on a clean line
        record_failure(cmd, ret, error_number);
    }
    return ret;
}

// Response words no card returns: R1 commands leave words 1 to 3 zero.
// The driver copies the card's response into every record it sends, right
// after the request and so for the failed one too, a CMD23 it made the
// write's sbc included, and hands back those after a failure as they came
// (__mmc_blk_ioctl_cmd and mmc_blk_ioctl_multi_cmd, drivers/mmc/core/block.c,
// in Linux 5.10, 6.1 and 6.12).
#define UNSENT_MARK 0xFFFFFFFFu

static int is_unsent(const struct mmc_ioc_cmd *cmd)
{
    for (int i = 0; i < 4; i++) {
        if (cmd->response[i] != UNSENT_MARK)
            return 0;
    }
    return 1;
}

// R1 card status bits that report an error: those the driver's block
// requests treat as errors (CMD_ERRORS in drivers/mmc/core/block.c), with
// COM_CRC_ERROR and ILLEGAL_COMMAND.
#define R1_ERROR_BITS 0xE4F80000u

// The record the driver stopped at: the last it wrote. A CMD23 folded into
// the write after it (the driver's sbc) comes back written, and the write
// with an all-zero response, also when the sbc failed and the write was
// never sent; a CMD23 whose answer is then no clean card status (none, or
// error bits) is the one that failed.
static int failed_record(const struct mmc_ioc_cmd *cmds, unsigned int n)
{
    int last = 0;
    for (unsigned int i = 0; i < n; i++) {
        if (!is_unsent(&cmds[i]))
            last = (int)i;
    }
    if (last > 0 && cmds[last - 1].opcode == MMC_SET_BLOCK_COUNT && cmds[last].response[0] == 0 &&
        (cmds[last - 1].response[0] == 0 || (cmds[last - 1].response[0] & R1_ERROR_BITS) != 0))
        return last - 1;
    return last;
}

int dare_emmc_send_multi_cmd(int fd, struct mmc_ioc_cmd *cmds, unsigned int n, int *failed)
{
    if (n > MMC_MULTI_CMD_MAX) {
        *failed = 0;
        return -1;
    }
    // The call's argument: the count, then the records (struct
    // mmc_ioc_multi_cmd with room for them).
    struct {
        __u64 num_of_cmds;
        struct mmc_ioc_cmd cmds[MMC_MULTI_CMD_MAX];
    } multi;
    multi.num_of_cmds = n;
    for (unsigned int i = 0; i < n; i++) {
        multi.cmds[i] = cmds[i];
        for (int w = 0; w < 4; w++)
            multi.cmds[i].response[w] = UNSENT_MARK;
    }
    int error_number;
    int ret = issue(fd, MMC_IOC_MULTI_CMD, &multi, &error_number);
    *failed = ret != 0 ? failed_record(multi.cmds, n) : -1;
    for (unsigned int i = 0; i < n; i++) {
        cmds[i] = multi.cmds[i];
        if (is_unsent(&cmds[i]))
            memset(cmds[i].response, 0, sizeof(cmds[i].response));
    }
    if (ret != 0) {
        dare_progress_erase();
        record_failure(&cmds[*failed], ret, error_number);
    }
    return ret;
}

int dare_emmc_multi_cmd_probe(int fd, int *error_number)
{
    __u64 num_of_cmds = 0; // struct mmc_ioc_multi_cmd without records
    return issue(fd, MMC_IOC_MULTI_CMD, &num_of_cmds, error_number);
}

int dare_emmc_send_cmd(int fd, struct mmc_ioc_cmd *cmd, __u32 opcode, __u32 arg, unsigned int flags)
{
    return dare_emmc_send_data_cmd(fd, cmd, opcode, arg, flags, 0, NULL, 0);
}
