#include "mmc_command.h"

#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>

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
    return ioctl(fd, MMC_IOC_CMD, cmd);
}

int dare_emmc_send_cmd(int fd, struct mmc_ioc_cmd *cmd, __u32 opcode, __u32 arg, unsigned int flags)
{
    return dare_emmc_send_data_cmd(fd, cmd, opcode, arg, flags, 0, NULL, 0);
}
