// SPDX-License-Identifier: MIT
// lockscan: reads an eMMC's vendor health report and EXT_CSD and prints at
// most one verdict on its forced read-only risk and repair state. It sends
// the device reads only.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "check/lockscan.h"
#include "check/lockscan_json.h"
#include "check/lockscan_metrics_file.h"
#include "check/zero_duvi_zazovi.h"
#include "common/device_guard.h"
#include "common/emmc_ext_csd.h"
#include "common/program_options.h"
#include "common/repair_state.h"
#include "common/run_context.h"

static const struct program_usage lockscan_usage = {
    "lockscan",
    "[--json [--metrics-file FILE] | --metrics] [--sysroot DIR] MMC_DEVICE",
    "Checks the eMMC behind MMC_DEVICE (for example /dev/mmcblk0) for the risk of\n"
    "forced read-only mode and reports how far its repair has come. It sends the\n"
    "device reads only.\n",
    "  --json          one JSON document on standard output; the exit status\n"
    "                  tells the outcome (docs/json.md, lockscan(8))\n"
    "  --metrics-file FILE\n"
    "                  with --json: also the metrics of the same check, written\n"
    "                  whole into FILE (replaced by a rename)\n"
    "  --metrics       Prometheus text exposition on standard output\n"
    "  --sysroot DIR   read the card's identity under DIR/sys instead of /sys\n"
    "  -h, --help      this text\n"
    "  -V, --version   the program's version\n",
    OPTION_METRICS | OPTION_METRICS_FILE,
};

// Returns 0 when one of the three table buffers could not be allocated;
// the caller frees whatever was.
static int alloc_tables(struct emmc_health_info *info)
{
    info->table69.data = (unsigned char *)malloc(HEALTH_TABLE_SIZE);
    info->table75.data = (unsigned char *)malloc(HEALTH_TABLE_SIZE);
    info->table73.data = (unsigned char *)malloc(HEALTH_TABLE_SIZE);
    return info->table69.data != NULL && info->table75.data != NULL && info->table73.data != NULL;
}

static void free_tables(struct emmc_health_info *info)
{
    free(info->table69.data);
    free(info->table75.data);
    free(info->table73.data);
}

// The verdict row for a repair state and a risk. At status 0 the risk goes
// before the interim revision, and the interim revision before the no-risk
// line; status 2 wins whatever the risk.
static enum verdict verdict_of(enum repair_state state, enum health_risk risk)
{
    switch (state) {
    case REPAIR_STATE_FAILED:
        return VERDICT_REPAIR_FAILED;
    case REPAIR_STATE_REPAIRED:
        return VERDICT_REPAIRED;
    case REPAIR_STATE_PATCHED_ALT:
        return VERDICT_REPAIR_INCOMPLETE;
    case REPAIR_STATE_FIRST_DONE:
        return risk == HEALTH_RISK_AT_RISK ? VERDICT_AT_RISK : VERDICT_REPAIR_INCOMPLETE;
    case REPAIR_STATE_NOT_STARTED:
    case REPAIR_STATE_UNPATCHED:
        if (risk == HEALTH_RISK_AT_RISK)
            return VERDICT_AT_RISK;
        return risk == HEALTH_RISK_NONE ? VERDICT_NO_RISK : VERDICT_RISK_UNKNOWN;
    default:
        return VERDICT_NONE;
    }
}

static void print_verdict(enum verdict verdict, int status_byte)
{
    switch (verdict) {
    case VERDICT_REPAIR_FAILED:
        puts("FFU Recovery Fail, Please contact Veltrano.\n");
        break;
    case VERDICT_AT_RISK:
        puts("This eMMC is at risk of Forced Read Only Mode.");
        puts("Please execute Mendora to fix this issue.\n");
        break;
    case VERDICT_REPAIRED:
        printf("EXTCSD[506]= %x\n", status_byte);
        puts("This eMMC has been repaired by Mendora.");
        break;
    case VERDICT_REPAIR_INCOMPLETE:
        puts("The FFU repair process has not been executed correctly, please execute the "
             "Mendora again.\n");
        break;
    case VERDICT_NO_RISK:
        puts("This eMMC doesn't present PWP Risk.\n");
        break;
    case VERDICT_RISK_UNKNOWN:
        puts("This eMMC's health report could not be read completely; its PWP Risk is "
             "unknown.\n");
        break;
    default:
        break;
    }
}

// One check of the device at path, as text mode prints it; scan records
// what was found. Returns the text mode's exit status.
static int check_device(const char *path, struct lockscan_run *scan)
{
    scan->health_report = HEALTH_REPORT_NOT_RUN;

    // Checks may share the device; a repair in progress may not be read into.
    int fd = dare_open_device(path, LOCK_SH, &scan->run);
    if (fd < 0)
        return -1;

    struct emmc_health_info info = {};
    if (!alloc_tables(&info)) {
        free_tables(&info);
        close(fd);
        return 1;
    }

    // Only a complete report is evaluated; anything less leaves the risk
    // unknown rather than absent.
    enum health_risk risk = HEALTH_RISK_UNKNOWN;
    scan->health_report = dare_emmc_health_report(fd, &info);
    if (scan->health_report == HEALTH_REPORT_COMPLETE)
        risk = dare_emmc_health_print(&info);
    scan->risk = risk;
    free_tables(&info);

    unsigned char *ext_csd = scan->run.ext_csd;
    int have_ext_csd = dare_emmc_read_extcsd(fd, ext_csd) == 0;
    if (!have_ext_csd)
        puts("dare_emmc_read_extcsd Fail.");
    close(fd);

    // Without EXT_CSD there is no state to judge: no verdict at all.
    scan->run.have_ext_csd = have_ext_csd;
    dare_run_mark_decision(&scan->run);
    if (have_ext_csd) {
        dare_repair_state_read(ext_csd, &scan->run.state);
        scan->verdict = verdict_of(scan->run.state.state, risk);
        print_verdict(scan->verdict, scan->run.state.status_byte);
    }
    return 0;
}

// The check, and with --metrics-file a second record of it: a metrics file
// that cannot be written fails the run, and its document says so.
static int check_and_publish(const struct program_options *options, struct lockscan_run *scan)
{
    int status = check_device(options->device, scan);
    if (options->metrics_file != NULL &&
        dare_lockscan_write_metrics_file(scan, options->metrics_file) != 0)
        scan->run.status_override = EXIT_CANT_CREATE;
    return status;
}

int lockscan_main(int argc, char **argv)
{
    if (argc < 2) {
        printf("Usage: %s <mmc_device>\n", argv[0]);
        return -1;
    }
    struct program_options options;
    if (dare_parse_options(argc, argv, &lockscan_usage, &options) != 0)
        return options.exit_status;

    struct lockscan_run scan = {};
    struct run_context run;
    if (dare_run_begin(&run, &lockscan_program, &options, &scan.run, &scan) != 0)
        return EXIT_NO_RECORD;

    return dare_run_end(&run, check_and_publish(&options, &scan));
}
