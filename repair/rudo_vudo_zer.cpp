// SPDX-License-Identifier: MIT
#include "repair/rudo_vudo_zer.h"

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/download_progress.h"
#include "common/emmc_ext_csd.h"
#include "common/mmc_command.h"
#include "common/ruda_ruvi_rid.h"
#include "repair/ffu_image_size.h"
#include "repair/ffu_signal_hold.h"

#define FFU_CHUNK_SIZE 512

// CMD6 SWITCH, write byte (access 3) of MODE_CONFIG[30]: 1 enters FFU mode,
// 0 returns to normal mode.
#define FFU_MODE_ENTER_ARG 0x031E0100u
#define FFU_MODE_LEAVE_ARG 0x031E0000u

// The download's write address is fixed; the device takes every FFU block
// the same way.
#define FFU_WRITE_ARG 0xFFFFFFFFu

// CMD13 answer of a card ready for data in the transfer state:
// READY_FOR_DATA (bit 8) and CURRENT_STATE bits 11..9 = 100.
#define STATUS_READY_MASK 0x00000F00u
#define STATUS_READY_VALUE 0x00000900u
#define FFU_MAX_STATUS_POLLS 10000

// CMD6 SWITCH, write byte of POWER_OFF_NOTIFICATION[34].
#define PON_POWERED_ON_ARG 0x03220100u
#define PON_POWER_OFF_LONG_ARG 0x03220300u

#define VENDOR_BLOCK_SIZE 512
#define VENDOR_GEN_CMD_WRITE_ARG 0x000001C2u // bit 0 clear: the host sends the block

// The five commands of one chunk's FFU-mode window, in order, and what
// each prints when it fails (a NULL log: the message alone). The messages
// take the ioctl result, except the write's.
enum ffu_window_command {
    FFU_ENTER,
    FFU_SET_BLOCK_COUNT,
    FFU_WRITE,
    FFU_STATUS,
    FFU_LEAVE,
    FFU_WINDOW_COMMANDS
};

// How each window command goes out and what it prints when it fails (a
// log line first or not). The messages take the ioctl result, except the
// write's.
struct ffu_window_step {
    __u32 opcode;
    __u32 arg;
    unsigned int flags;
    int logged;
    const char *fail_format;
};

static const struct ffu_window_step ffu_window[FFU_WINDOW_COMMANDS] = {
    {MMC_SWITCH, FFU_MODE_ENTER_ARG, MMC_FLAGS_AC_R1B, 1,
     "ioctl: MMC_SWITCH MODE_CONFIG[30] = 0x01 fail : %d\n"},
    {MMC_SET_BLOCK_COUNT, 1, MMC_FLAGS_AC_R1_SPI, 0, "ioctl: SET_BLOCK_COUNT  fail : %d\n"},
    {MMC_WRITE_MULTIPLE_BLOCK, FFU_WRITE_ARG, MMC_FLAGS_ADTC_R1, 1,
     "ioctl:MMC_WRITE_MULTIPLE_BLOCK fail\n"},
    {MMC_SEND_STATUS, MMC_RCA1_ARG, MMC_FLAGS_AC_R1, 1,
     "ioctl: MMC_SEND_STATUS = 0x00 fail : %d\n"},
    {MMC_SWITCH, FFU_MODE_LEAVE_ARG, MMC_FLAGS_AC_R1B, 1,
     "ioctl: MMC_SWITCH MODE_CONFIG[30] = 0x00 fail : %d\n"},
};

// The failure lines of one window command; returns ret.
static int ffu_failed(enum ffu_window_command which, const struct mmc_ioc_cmd *cmd, int ret)
{
    if (ffu_window[which].logged)
        dare_emmc_ioctl_cmd_log(*cmd);
    printf(ffu_window[which].fail_format, ret);
    return ret;
}

// Fills the record of one window command; only the write carries data,
// the chunk of len bytes.
static void ffu_fill(struct mmc_ioc_cmd *cmd, enum ffu_window_command which, unsigned char *chunk,
                     unsigned int len)
{
    const struct ffu_window_step *step = &ffu_window[which];
    int write = which == FFU_WRITE;
    dare_emmc_fill_cmd(cmd, step->opcode, step->arg, step->flags, write, write ? chunk : NULL,
                       write ? len : 0);
}

// One window command in a call of its own.
static int ffu_send(int fd, enum ffu_window_command which, unsigned char *chunk, unsigned int len,
                    struct mmc_ioc_cmd *cmd)
{
    const struct ffu_window_step *step = &ffu_window[which];
    int write = which == FFU_WRITE;
    int ret = dare_emmc_send_data_cmd(fd, cmd, step->opcode, step->arg, step->flags, write,
                                      write ? chunk : NULL, write ? len : 0);
    return ret != 0 ? ffu_failed(which, cmd, ret) : 0;
}

static int ffu_ready(const struct mmc_ioc_cmd *status)
{
    return (status->response[0] & STATUS_READY_MASK) == STATUS_READY_VALUE;
}

// Polls CMD13 until the card reports ready, at most `polls` times; a card
// that never does is treated as ready. Returns the ioctl result of a
// failed poll, else 0.
static int ffu_wait_ready(int fd, int polls)
{
    struct mmc_ioc_cmd cmd;
    for (; polls > 0; polls--) {
        int ret = ffu_send(fd, FFU_STATUS, NULL, 0, &cmd);
        if (ret != 0)
            return ret;
        if (ffu_ready(&cmd))
            break;
    }
    return 0;
}

// The five commands of one chunk's FFU-mode window, one call each. A
// failure leaves the device as it is (possibly in FFU mode) and returns
// the ioctl result.
static int ffu_chunk_window(int fd, unsigned char *chunk, unsigned int len)
{
    struct mmc_ioc_cmd cmd;
    for (int which = FFU_ENTER; which <= FFU_WRITE; which++) {
        int ret = ffu_send(fd, (enum ffu_window_command)which, chunk, len, &cmd);
        if (ret != 0)
            return ret;
    }
    int ret = ffu_wait_ready(fd, FFU_MAX_STATUS_POLLS);
    if (ret != 0)
        return ret;
    return ffu_send(fd, FFU_LEAVE, chunk, len, &cmd);
}

// --atomic: the same window in one MMC_IOC_MULTI_CMD call, so no other
// request reaches the card while it is in FFU mode, and a kernel that
// folds a CMD23 into the following write's sbc does so (no stop command
// after the write). The group holds the first status poll: the drivers of
// Linux 6.1 and 6.12 poll after every write until the card has left the
// programming state (__mmc_blk_ioctl_cmd), so that poll finds it ready.
// Should it not (an older kernel, a slow card), the polls go on as in the
// window above and the switch back is sent again once they end, so the
// last switch back still follows a ready card. A failure prints what the
// window above prints for the same command.
static int ffu_atomic_window(int fd, unsigned char *chunk, unsigned int len)
{
    struct mmc_ioc_cmd group[FFU_WINDOW_COMMANDS];
    for (int which = FFU_ENTER; which < FFU_WINDOW_COMMANDS; which++)
        ffu_fill(&group[which], (enum ffu_window_command)which, chunk, len);
    int failed;
    int ret = dare_emmc_send_multi_cmd(fd, group, FFU_WINDOW_COMMANDS, &failed);
    if (ret != 0)
        return ffu_failed((enum ffu_window_command)failed, &group[failed], ret);
    if (ffu_ready(&group[FFU_STATUS]))
        return 0;
    ret = ffu_wait_ready(fd, FFU_MAX_STATUS_POLLS - 1);
    if (ret != 0)
        return ret;
    struct mmc_ioc_cmd cmd;
    return ffu_send(fd, FFU_LEAVE, chunk, len, &cmd);
}

static int ffu_atomic = 0;

void dare_ffu_use_multi_cmd(int on)
{
    ffu_atomic = on;
}

// One chunk. A signal that would end or stop the run waits until the
// window has closed, so it never leaves the device in FFU mode half-way
// through it.
static int ffu_send_chunk(int fd, unsigned char *chunk, unsigned int len)
{
    dare_ffu_window_open();
    int ret = ffu_atomic ? ffu_atomic_window(fd, chunk, len) : ffu_chunk_window(fd, chunk, len);
    dare_ffu_window_close();
    return ret;
}

// Sends the open image chunk by chunk, exactly the size measured before
// the first chunk. A chunk that reads short of it is never sent (a
// truncated firmware must not go out), and bytes the file gained since are
// never read.
static int ffu_send_image(int fd, FILE *image, const char *image_path, unsigned char *chunk,
                          uint32_t size)
{
    dare_progress_begin(size);
    for (uint32_t offset = 0; size > offset; offset += FFU_CHUNK_SIZE) {
        uint32_t expected = size - offset < FFU_CHUNK_SIZE ? size - offset : FFU_CHUNK_SIZE;
        if (fread(chunk, 1, expected, image) < expected) {
            dare_progress_erase();
            printf("ERROR: read %s:\n", image_path);
            return 1;
        }
        int ret = ffu_send_chunk(fd, chunk, expected);
        if (ret != 0)
            return ret;
        dare_progress_update(offset + expected);
    }
    return 0;
}

// The size comes from the sealed copy itself when the image is one,
// otherwise from the path, which must still name the open file.
static int ffu_download(int fd, FILE *image, const char *image_path, int sealed_copy,
                        unsigned char *chunk)
{
    uint32_t size;
    if ((sealed_copy ? dare_ffu_copy_size(image, image_path, &size)
                     : dare_ffu_image_size(image, image_path, &size)) != 0)
        return 1;

    dare_ffu_hold_begin();
    int ret = ffu_send_image(fd, image, image_path, chunk, size);
    dare_ffu_hold_end();
    return ret;
}

// 0 when the device accepts a firmware update, else 1 after saying why.
static int ffu_check_capability(const unsigned char *ext_csd)
{
    if ((ext_csd[EXT_CSD_SUPPORTED_MODES] & EXT_CSD_SUPPORTED_MODES_FFU) == 0) {
        puts("FFU is not supported by the device");
        return 1;
    }
    if ((ext_csd[EXT_CSD_FW_CONFIG] & EXT_CSD_FW_CONFIG_UPDATE_DISABLE) != 0) {
        puts("FW update disabled permanently");
        return 1;
    }
    return 0;
}

// Opens the image for reading without ever waiting: a FIFO or a device
// given as the image must not hold the run (and the device lock) here. The
// size check refuses anything but a regular file afterwards.
static FILE *ffu_open_image(const char *image_path)
{
    int fd = open(image_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    FILE *image = fdopen(fd, "rb");
    if (image == NULL)
        close(fd);
    return image;
}

// A sealed copy of the image (see image_copy.h), read from its start
// through a descriptor of its own.
static FILE *ffu_open_copy(int copy_fd)
{
    int fd = fcntl(copy_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return NULL;
    FILE *image = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : NULL;
    if (image == NULL)
        close(fd);
    return image;
}

// The download from the open image (NULL: it could not be opened); it is
// closed before the return.
static int ffu_from(int fd, FILE *image, const char *image_path, int sealed_copy)
{
    if (image == NULL) {
        printf("ERROR: open %s:\n", image_path);
        return -1;
    }

    unsigned char ext_csd[EXT_CSD_SIZE];
    int ret = dare_emmc_read_extcsd(fd, ext_csd);
    if (ret != 0) {
        printf("Check EXT_CSD Fail, ret=%d\n", ret);
        fclose(image);
        return ret;
    }

    ret = ffu_check_capability(ext_csd);
    if (ret != 0) {
        fclose(image);
        return ret;
    }

    unsigned char *chunk = (unsigned char *)malloc(FFU_CHUNK_SIZE);
    if (chunk == NULL) {
        fclose(image);
        return 1;
    }

    ret = ffu_download(fd, image, image_path, sealed_copy, chunk);
    fclose(image);
    free(chunk);
    return ret;
}

int dare_emmc_ffu(int fd, const char *image_path)
{
    return ffu_from(fd, ffu_open_image(image_path), image_path, 0);
}

int dare_emmc_ffu_copy(int fd, int copy_fd, const char *image_path)
{
    return ffu_from(fd, ffu_open_copy(copy_fd), image_path, 1);
}

// One command of the vendor sequence; a NULL message means the failure is
// shown by the command log line alone.
struct vendor_step {
    __u32 opcode;
    __u32 arg;
    unsigned int flags;
    int sends_block;
    const char *fail_format;
};

static const struct vendor_step vendor_sequence[] = {
    {MMC_APP_CMD, MMC_RCA1_ARG, MMC_FLAGS_AC_R1_SPI, 0, NULL},
    {MMC_SWITCH, 0x71383D42u, MMC_FLAGS_AC_R1B, 0,
     "ioctl: Host send CMD6(0x71383d42) to set parameter fail : %d\n"},
    {MMC_GEN_CMD, VENDOR_GEN_CMD_WRITE_ARG, MMC_FLAGS_ADTC_R1, 1,
     "1. ioctl: Host send CMD56 to eMMC fail : %d\n"},
    {MMC_APP_CMD, MMC_RCA1_ARG, MMC_FLAGS_AC_R1_SPI, 0, NULL},
    {MMC_SWITCH, 0x00293E1Bu, MMC_FLAGS_AC_R1B, 0,
     "ioctl: Host send CMD6(0x00293e1b) to set parameter fail : %d\n"},
    {MMC_GEN_CMD, VENDOR_GEN_CMD_WRITE_ARG, MMC_FLAGS_ADTC_R1, 1,
     "2. ioctl: Host send CMD56 to eMMC fail : %d\n"},
};

int dare_Send_Vendor_CMD(int fd)
{
    struct mmc_ioc_cmd cmd;
    unsigned char block[VENDOR_BLOCK_SIZE];

    for (size_t i = 0; i < sizeof(vendor_sequence) / sizeof(vendor_sequence[0]); i++) {
        const struct vendor_step *step = &vendor_sequence[i];
        int ret;
        if (step->sends_block) {
            memset(block, 0, sizeof(block));
            ret = dare_emmc_send_data_cmd(fd, &cmd, step->opcode, step->arg, step->flags, 1, block,
                                          sizeof(block));
        } else {
            ret = dare_emmc_send_cmd(fd, &cmd, step->opcode, step->arg, step->flags);
        }
        if (ret != 0) {
            dare_emmc_ioctl_cmd_log(cmd);
            if (step->fail_format != NULL)
                printf(step->fail_format, ret);
            return 1;
        }
    }
    return 0;
}

// CMD6 SWITCH of POWER_OFF_NOTIFICATION; 0 or 1 after the failure lines.
static int pon_switch(int fd, __u32 arg)
{
    struct mmc_ioc_cmd cmd;
    int ret = dare_emmc_send_cmd(fd, &cmd, MMC_SWITCH, arg, MMC_FLAGS_AC_R1B);
    if (ret != 0) {
        dare_emmc_ioctl_cmd_log(cmd);
        printf("ioctl: Host send CMD6 to set POWER_OFF_NOTIFICATION fail : %d\n", ret);
        return 1;
    }
    return 0;
}

int dare_Patch_Process_In_PON(int fd)
{
    if (pon_switch(fd, PON_POWERED_ON_ARG) != 0)
        return 1;

    // The buffer starts zeroed, so a read that delivers nothing fails the
    // check below; the reader's own result adds nothing to that.
    unsigned char ext_csd[EXT_CSD_SIZE];
    memset(ext_csd, 0, sizeof(ext_csd));
    dare_emmc_read_extcsd(fd, ext_csd);
    if (ext_csd[EXT_CSD_POWER_OFF_NOTIFICATION] != EXT_CSD_POWER_OFF_POWERED_ON) {
        puts("ioctl: Set POWERED_ON fail");
        return 1;
    }

    return pon_switch(fd, PON_POWER_OFF_LONG_ARG);
}
