// SPDX-License-Identifier: MIT
// The three device procedures of the repair: the vendor parameter sequence
// (step 1), the field firmware download (steps 2 and 4) and the power-off
// notification step (step 3). Each returns 0 on success and prints its own
// failure lines before returning non-zero.
#ifndef REPAIR_RUDO_VUDO_ZER_H
#define REPAIR_RUDO_VUDO_ZER_H

// Writes the image file at image_path into the device by FFU, one 512-byte
// chunk per entry into FFU mode. Returns -1 when the file cannot be opened,
// the failing ioctl result when a command fails, 1 for the other failures.
int dare_emmc_ffu(int fd, const char *image_path);

// The same download from the sealed copy of the image at copy_fd
// (dare_image_sealed_copy) instead of the file: the bytes whose digest was
// checked are the ones sent. image_path only names the image in messages.
int dare_emmc_ffu_copy(int fd, int copy_fd, const char *image_path);

// From now on (on non-zero) dare_emmc_ffu sends each chunk's window of
// commands in one MMC_IOC_MULTI_CMD call instead of one call per command.
void dare_ffu_use_multi_cmd(int on);

// Sends the two halves of the vendor parameter sequence (CMD55, CMD6,
// CMD56 write of a zero block). Returns 1 at the first failed command.
int dare_Send_Vendor_CMD(int fd);

// Sets POWER_OFF_NOTIFICATION to POWERED_ON, checks it by reading EXT_CSD
// back, then sets it to POWER_OFF_LONG. Returns 1 at the first failure.
int dare_Patch_Process_In_PON(int fd);

#endif
