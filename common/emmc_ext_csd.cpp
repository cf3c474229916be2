// SPDX-License-Identifier: MIT
#include "common/emmc_ext_csd.h"

#include <stdio.h>

#include "common/mmc_command.h"

// Fetches the card's EXT_CSD register and answers questions about the copy: firmware revision,
// patch status and capacity. Only dare_emmc_read_extcsd talks to the device; the other functions
// look at nothing but the buffer they are given, so that read must have succeeded first.
const unsigned char FW_REV_BLANK[EXT_CSD_FIRMWARE_VERSION_LEN] = {0x00, 0x00, 0x00, 0x00,
                                                                  0x00, 0x00, 0x00, 0x00};
const unsigned char FW_REV_INTERIM[EXT_CSD_FIRMWARE_VERSION_LEN] = {0xFF, 0xFF, 0x05, 0x08,
                                                                    0x22, 0x00, 0x07, 0x20};
const unsigned char FW_REV_FINAL[EXT_CSD_FIRMWARE_VERSION_LEN] = {0xFF, 0xFF, 0x24, 0x11,
                                                                  0x21, 0x08, 0x06, 0x20};

int dare_emmc_read_extcsd(int fd, unsigned char *ext_csd)
{
    struct mmc_ioc_cmd cmd;
    int ret = dare_emmc_send_data_cmd(fd, &cmd, MMC_SEND_EXT_CSD, 0, MMC_FLAGS_ADTC_R1, 0, ext_csd,
                                      EXT_CSD_SIZE);
    if (ret != 0) {
        printf("ioctl: MMC_SEND_EXT_CSD error : %d\n", ret);
        return 1;
    }
    return 0;
}

int dare_emmc_fw_rev_is(const unsigned char *ext_csd, const unsigned char *signature)
{
    // Compared byte by byte over the full length, because a revision is binary and may contain
    // zeros.
    for (int i = 0; i < EXT_CSD_FIRMWARE_VERSION_LEN; i++) {
        if (ext_csd[EXT_CSD_FIRMWARE_VERSION + i] != signature[i])
            return 0;
    }
    return 1;
}

int dare_emmc_patch_status(const unsigned char *ext_csd)
{
    return ext_csd[EXT_CSD_PATCH_STATUS];
}

// SEC_COUNT of the two parts the repair is made for.
#define PART_4G_SECTORS 0x00748000UL
#define PART_8G_SECTORS 0x00E90000UL

unsigned long dare_emmc_sec_count(const unsigned char *ext_csd)
{
    unsigned long sectors = 0;
    // SEC_COUNT is stored lowest byte first, so the loop starts at the top one: bytes 00 80 74 00
    // give 0x00748000.
    for (int i = 3; i >= 0; i--)
        sectors = sectors << 8 | ext_csd[EXT_CSD_SEC_COUNT + i];
    return sectors;
}

const char *dare_emmc_capacity_class(const unsigned char *ext_csd)
{
    // Bytes 213 and 214 alone: the outer two never decide the class.
    const unsigned long middle = 0x00FFFF00UL;
    // Whatever does not match the 4G part is called 8G, unknown sizes included. 0x00748012 still
    // counts as 4G, as its lowest byte is masked out.
    return (dare_emmc_sec_count(ext_csd) & middle) == (PART_4G_SECTORS & middle) ? "4G" : "8G";
}

const char *dare_emmc_known_part(const unsigned char *ext_csd)
{
    unsigned long sectors = dare_emmc_sec_count(ext_csd);
    // All four bytes must match here, so 0x00748012 gives NULL although its class is 4G.
    if (sectors == PART_4G_SECTORS)
        return "4G";
    if (sectors == PART_8G_SECTORS)
        return "8G";
    return NULL;
}
