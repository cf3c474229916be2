// SPDX-License-Identifier: MIT
// The vendor health report: its collection with CMD56 health reads and the
// risk evaluation over what was collected.
#ifndef CHECK_ZERO_DUVI_ZAZOVI_H
#define CHECK_ZERO_DUVI_ZAZOVI_H

#include <stdint.h>

#define HEALTH_PAGE_SIZE 512
#define HEALTH_TABLE_MAX_PAGES 16 // what one table buffer holds
#define HEALTH_TABLE_SIZE (HEALTH_PAGE_SIZE * HEALTH_TABLE_MAX_PAGES)

// CMD56 read selectors; the page index of a table goes in bits 15..8.
#define HEALTH_SEL_PAGE17 17
#define HEALTH_SEL_PAGE33 33
#define HEALTH_SEL_GEOMETRY 67
#define HEALTH_SEL_TABLE69 69
#define HEALTH_SEL_TABLE73 73
#define HEALTH_SEL_TABLE75 75

// Table 73 keeps its entries after a 152-byte head.
#define HEALTH_TABLE73_ENTRY_OFFSET 152

// Results of dare_emmc_health_report.
enum health_report {
    HEALTH_REPORT_NOT_RUN = -1, // a check's record before the collection ran
    HEALTH_REPORT_COMPLETE = 0,
    HEALTH_REPORT_NO_SCRATCH = 1, // nothing was sent
    HEALTH_REPORT_INCOMPLETE = 2, // a read failed or a table had more than 16 pages
};

// Risk verdicts of dare_emmc_health_print.
enum health_risk {
    HEALTH_RISK_UNKNOWN = -1,
    HEALTH_RISK_NONE = 0,
    HEALTH_RISK_AT_RISK = 1,
};

struct emmc_health_table {
    uint8_t page_count;   // pages per table, geometry page byte 0
    uint16_t entry_count; // entries the evaluation scans, geometry page bytes 2..3
    unsigned char *data;  // caller's HEALTH_TABLE_SIZE buffer; page i at 512 * i
};

struct emmc_health_info {
    uint16_t page17_word0;
    uint16_t page17_word1;
    uint16_t page17_word2; // the count that the flagged entries are measured against
    uint16_t page17_word6;
    uint16_t page17_word7;
    uint16_t page17_word9;
    uint16_t page17_word10;
    uint16_t page17_word11;
    uint16_t page33_word0;
    uint16_t page33_word1;
    uint16_t page33_word2;
    uint16_t page33_word3;
    uint16_t page33_word4;
    uint16_t page33_word5;
    uint16_t page33_word6;
    struct emmc_health_table table69;
    struct emmc_health_table table75;
    struct emmc_health_table table73;
};

// One CMD56 read of the health page `arg` into page (HEALTH_PAGE_SIZE bytes).
// Returns 0, or 1 after logging the failed command.
int dare_emmc_health_command(int fd, uint32_t arg, unsigned char *page);

// Parses a page of selector 17, 33 or the geometry page into info; any other
// selector changes nothing. The table data pointers are never touched.
void dare_emmc_health_parser(int selector, const unsigned char *page,
                             struct emmc_health_info *info);

// Reads the whole health report into info and the three table buffers that
// its descriptors already point to. Returns one of HEALTH_REPORT_*.
enum health_report dare_emmc_health_report(int fd, struct emmc_health_info *info);

// The risk verdict over a collected report: HEALTH_RISK_AT_RISK,
// HEALTH_RISK_NONE, or HEALTH_RISK_UNKNOWN when the entry count reaches past
// the collected pages. Prints nothing.
enum health_risk dare_emmc_health_print(const struct emmc_health_info *info);

// The risk's id in the JSON document and the metrics: "at-risk", "no-risk"
// or "unknown".
const char *dare_health_risk_id(enum health_risk risk);

#endif
