// SPDX-License-Identifier: MIT
#include "check/zero_duvi_zazovi.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/mmc_command.h"
#include "common/ruda_ruvi_rid.h"

// Bit 13 of an entry, seen as bit 5 of its high byte.
#define HEALTH_ENTRY_FLAG 0x20

static uint16_t le16(const unsigned char *page, int offset)
{
    return (uint16_t)(page[offset] | (page[offset + 1] << 8));
}

int dare_emmc_health_command(int fd, uint32_t arg, unsigned char *page)
{
    struct mmc_ioc_cmd cmd;
    int ret = dare_emmc_send_data_cmd(fd, &cmd, MMC_GEN_CMD, arg, MMC_FLAGS_ADTC_R1, 0, page,
                                      HEALTH_PAGE_SIZE);
    if (ret != 0) {
        dare_emmc_ioctl_cmd_log(cmd);
        printf("dare_emmc_health_command error : %d, arg : 0x%08X\n", ret, arg);
        return 1;
    }
    return 0;
}

static void parse_geometry(const unsigned char *page, struct emmc_health_table *table)
{
    table->page_count = page[0];
    table->entry_count = le16(page, 2);
}

void dare_emmc_health_parser(int selector, const unsigned char *page, struct emmc_health_info *info)
{
    switch (selector) {
    case HEALTH_SEL_PAGE17:
        info->page17_word0 = le16(page, 0);
        info->page17_word1 = le16(page, 2);
        info->page17_word2 = le16(page, 4);
        info->page17_word6 = le16(page, 12);
        info->page17_word7 = le16(page, 14);
        info->page17_word9 = le16(page, 18);
        info->page17_word10 = le16(page, 20);
        info->page17_word11 = le16(page, 22);
        break;
    case HEALTH_SEL_PAGE33:
        info->page33_word0 = le16(page, 0);
        info->page33_word1 = le16(page, 2);
        info->page33_word2 = le16(page, 4);
        info->page33_word3 = le16(page, 6);
        info->page33_word4 = le16(page, 8);
        info->page33_word5 = le16(page, 10);
        info->page33_word6 = le16(page, 12);
        break;
    case HEALTH_SEL_GEOMETRY:
        parse_geometry(page, &info->table69);
        parse_geometry(page, &info->table75);
        parse_geometry(page, &info->table73);
        break;
    default:
        break;
    }
}

// Pages 0..pages-1 of one table, each through the scratch page into its
// place in the table buffer. Returns the number of failed reads.
static int read_table(int fd, int selector, int pages, unsigned char *scratch, unsigned char *table)
{
    int failed = 0;
    for (int i = 0; i < pages; i++) {
        failed += dare_emmc_health_command(fd, (uint32_t)(selector + 256 * i), scratch);
        memcpy(table + HEALTH_PAGE_SIZE * i, scratch, HEALTH_PAGE_SIZE);
    }
    return failed;
}

enum health_report dare_emmc_health_report(int fd, struct emmc_health_info *info)
{
    unsigned char *t69 = info->table69.data;
    unsigned char *t73 = info->table73.data;
    unsigned char *t75 = info->table75.data;

    // Zero-filled, so a read that fails before any has succeeded leaves
    // zeros rather than heap leftovers.
    unsigned char *scratch = (unsigned char *)calloc(1, HEALTH_PAGE_SIZE);
    if (scratch == NULL)
        return HEALTH_REPORT_NO_SCRATCH;

    // A failed read still leaves its page parsed or copied from whatever the
    // scratch page holds; the failure count tells the caller not to trust it.
    int failed = 0;
    failed += dare_emmc_health_command(fd, HEALTH_SEL_PAGE17, scratch);
    dare_emmc_health_parser(HEALTH_SEL_PAGE17, scratch, info);
    failed += dare_emmc_health_command(fd, HEALTH_SEL_PAGE33, scratch);
    dare_emmc_health_parser(HEALTH_SEL_PAGE33, scratch, info);
    failed += dare_emmc_health_command(fd, HEALTH_SEL_GEOMETRY, scratch);
    dare_emmc_health_parser(HEALTH_SEL_GEOMETRY, scratch, info);

    // The buffers hold 16 pages; a larger count is read only that far.
    int pages = info->table69.page_count;
    int truncated = pages > HEALTH_TABLE_MAX_PAGES;
    if (truncated)
        pages = HEALTH_TABLE_MAX_PAGES;

    failed += read_table(fd, HEALTH_SEL_TABLE69, pages, scratch, t69);
    failed += read_table(fd, HEALTH_SEL_TABLE73, pages, scratch, t73);
    failed += read_table(fd, HEALTH_SEL_TABLE75, pages, scratch, t75);

    free(scratch);
    return (failed != 0 || truncated) ? HEALTH_REPORT_INCOMPLETE : HEALTH_REPORT_COMPLETE;
}

// Flagged entries among the table's entry_count entries, which start at byte
// `offset` of its buffer; -1 when they reach past the pages collected into it.
static int count_flagged(const struct emmc_health_table *table, int offset)
{
    int pages = table->page_count;
    if (pages > HEALTH_TABLE_MAX_PAGES)
        pages = HEALTH_TABLE_MAX_PAGES; // never more was collected
    int count = table->entry_count;
    if (count > 0 && offset + 2 * count > HEALTH_PAGE_SIZE * pages)
        return -1;

    const unsigned char *entries = table->data + offset;
    int flagged = 0;
    for (int i = 0; i < count; i++) {
        if (entries[2 * i + 1] & HEALTH_ENTRY_FLAG)
            flagged++;
    }
    return flagged;
}

enum health_risk dare_emmc_health_print(const struct emmc_health_info *info)
{
    int f73 = count_flagged(&info->table73, HEALTH_TABLE73_ENTRY_OFFSET);
    int f75 = count_flagged(&info->table75, 0);
    if (f73 < 0 || f75 < 0)
        return HEALTH_RISK_UNKNOWN;

    int d1 = abs(f73 - (int)info->page17_word2);
    int d2 = abs(f73 - f75);
    return d1 + d2 > 4 ? HEALTH_RISK_AT_RISK : HEALTH_RISK_NONE;
}

const char *dare_health_risk_id(enum health_risk risk)
{
    if (risk == HEALTH_RISK_AT_RISK)
        return "at-risk";
    if (risk == HEALTH_RISK_NONE)
        return "no-risk";
    return "unknown";
}
