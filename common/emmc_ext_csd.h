// SPDX-License-Identifier: MIT
// The EXT_CSD register as both programs read it, and the vocabulary of the
// repair's progress: firmware-revision signatures, the status byte and the
// capacity class.
#ifndef COMMON_EMMC_EXT_CSD_H
#define COMMON_EMMC_EXT_CSD_H

#define EXT_CSD_SIZE 512

// Byte indexes read or written by the programs (JEDEC numbering).
#define EXT_CSD_MODE_CONFIG 30
#define EXT_CSD_POWER_OFF_NOTIFICATION 34
#define EXT_CSD_FW_CONFIG 169
#define EXT_CSD_SEC_COUNT 212 // four bytes, least significant first
#define EXT_CSD_FIRMWARE_VERSION 254
#define EXT_CSD_FIRMWARE_VERSION_LEN 8
#define EXT_CSD_SUPPORTED_MODES 493
#define EXT_CSD_PATCH_STATUS 506 // vendor byte in a range JEDEC leaves reserved

#define EXT_CSD_SUPPORTED_MODES_FFU 0x01      // bit 0: FFU supported
#define EXT_CSD_FW_CONFIG_UPDATE_DISABLE 0x01 // bit 0: update disabled for good

#define EXT_CSD_POWER_OFF_POWERED_ON 0x01
#define EXT_CSD_POWER_OFF_LONG 0x03

// Values of EXT_CSD_PATCH_STATUS that carry a meaning.
#define PATCH_STATUS_PENDING 0     // the patch has not run yet
#define PATCH_STATUS_PATCHED 1     // the interim firmware has patched the device
#define PATCH_STATUS_FAILED 2      // the procedure failed
#define PATCH_STATUS_PATCHED_ALT 3 // patched, second variant

// FIRMWARE_VERSION bytes 254..261, in index order.
extern const unsigned char FW_REV_BLANK[EXT_CSD_FIRMWARE_VERSION_LEN];
extern const unsigned char FW_REV_INTERIM[EXT_CSD_FIRMWARE_VERSION_LEN];
extern const unsigned char FW_REV_FINAL[EXT_CSD_FIRMWARE_VERSION_LEN];

// Reads the 512-byte EXT_CSD with CMD8 into ext_csd. Returns 0 when the
// buffer holds the register, 1 after printing why the read failed.
int dare_emmc_read_extcsd(int fd, unsigned char *ext_csd);

// 1 when FIRMWARE_VERSION equals the signature over all eight bytes.
int dare_emmc_fw_rev_is(const unsigned char *ext_csd, const unsigned char *signature);

// EXT_CSD_PATCH_STATUS as an unsigned byte.
int dare_emmc_patch_status(const unsigned char *ext_csd);

// SEC_COUNT: the device's size in 512-byte sectors.
unsigned long dare_emmc_sec_count(const unsigned char *ext_csd);

// The capacity class the repair picks its images by: "4G" when SEC_COUNT's
// middle bytes are the 4G part's, 0x74 (byte 214) and 0x80 (byte 213);
// "8G" for every other pair.
const char *dare_emmc_capacity_class(const unsigned char *ext_csd);

// "4G" or "8G" when SEC_COUNT is exactly that part's (0x00748000 or
// 0x00E90000 sectors), else NULL.
const char *dare_emmc_known_part(const unsigned char *ext_csd);

#endif
