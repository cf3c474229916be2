// SPDX-License-Identifier: MIT
// Response and command-type bits of the Linux MMC core, as the pass-through's
// `flags` field expects them. The kernel keeps these in a header that is not
// exported to user space, so the values are restated here.
#ifndef COMMON_MMC_FLAGS_H
#define COMMON_MMC_FLAGS_H

#include <linux/ioctl.h>
#include <linux/mmc/ioctl.h>

#define MMC_RSP_PRESENT (1u << 0)
#define MMC_RSP_CRC (1u << 2)
#define MMC_RSP_BUSY (1u << 3)
#define MMC_RSP_OPCODE (1u << 4)

#define MMC_CMD_AC (0u << 5)
#define MMC_CMD_ADTC (1u << 5)

#define MMC_RSP_SPI_S1 (1u << 7)
#define MMC_RSP_SPI_R1 (MMC_RSP_SPI_S1)

#define MMC_RSP_R1 (MMC_RSP_PRESENT | MMC_RSP_CRC | MMC_RSP_OPCODE)
#define MMC_RSP_R1B (MMC_RSP_PRESENT | MMC_RSP_CRC | MMC_RSP_OPCODE | MMC_RSP_BUSY)

// The four combinations the programs send.
#define MMC_FLAGS_ADTC_R1 (MMC_RSP_SPI_R1 | MMC_RSP_R1 | MMC_CMD_ADTC) // CMD8, CMD25, CMD56
#define MMC_FLAGS_AC_R1_SPI (MMC_RSP_SPI_R1 | MMC_RSP_R1 | MMC_CMD_AC) // CMD23, CMD55
#define MMC_FLAGS_AC_R1B (MMC_RSP_R1B | MMC_CMD_AC)                    // CMD6
#define MMC_FLAGS_AC_R1 (MMC_RSP_R1 | MMC_CMD_AC)                      // CMD13

static_assert(MMC_RSP_R1 == 0x15, "R1 response bits");
static_assert(MMC_RSP_R1B == 0x1D, "R1b response bits");
static_assert(MMC_FLAGS_ADTC_R1 == 0xB5, "data command flags");
static_assert(MMC_FLAGS_AC_R1_SPI == 0x95, "CMD23/CMD55 flags");
static_assert(MMC_FLAGS_AC_R1B == 0x1D, "CMD6 flags");
static_assert(MMC_FLAGS_AC_R1 == 0x15, "CMD13 flags");

// The programs speak the kernel's ABI unchanged on every target.
static_assert(MMC_IOC_CMD == 0xC048B300u, "MMC_IOC_CMD request number");
static_assert(sizeof(struct mmc_ioc_cmd) == 72, "mmc_ioc_cmd layout");

// JEDEC command indexes used by the programs.
#define MMC_SWITCH 6
#define MMC_SEND_EXT_CSD 8
#define MMC_SEND_STATUS 13
#define MMC_SET_BLOCK_COUNT 23
#define MMC_WRITE_MULTIPLE_BLOCK 25
#define MMC_APP_CMD 55
#define MMC_GEN_CMD 56

// Relative card address 1, as CMD13 and CMD55 carry it in bits 31:16.
#define MMC_RCA1_ARG 0x00010000u

#endif
