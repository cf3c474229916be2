// lockscan: reads an eMMC's vendor health report and EXT_CSD and prints at
// most one verdict on its forced read-only risk and repair state. It sends
// the device reads only.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "device_guard.h"
#include "emmc_ext_csd.h"
#include "lockscan_run.h"
#include "program_options.h"
#include "run_interrupt.h"
#include "zero_duvi_zazovi.h"

static const struct program_usage lockscan_usage = {
    "lockscan",
    "[--json | --metrics] MMC_DEVICE",
    "Checks the eMMC behind MMC_DEVICE (for example /dev/mmcblk0) for the risk of\n"
    "forced read-only mode and reports how far its repair has come. It sends the\n"
    "device reads only.\n",
    "  --json          one JSON document on standard output; the exit status\n"
    "                  tells the outcome (docs/json.md, lockscan(8))\n"
    "  --metrics       Prometheus text exposition on standard output\n"
    "  -h, --help      this text\n"
    "  -V, --version   the program's version\n",
    OPTION_METRICS,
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

// The first row whose condition holds is the verdict; the order of the rows
// settles every overlap. Returns the row, one of VERDICT_*.
static int print_verdict(const unsigned char *ext_csd, int risk)
{
    int status = dare_emmc_patch_status(ext_csd);
    int final_rev = dare_emmc_fw_rev_is(ext_csd, FW_REV_FINAL);
    int interim_rev = dare_emmc_fw_rev_is(ext_csd, FW_REV_INTERIM);

    if (status == PATCH_STATUS_FAILED) {
        puts("FFU Recovery Fail, Please contact Veltrano.\n");
        return VERDICT_REPAIR_FAILED;
    }
    if (status == PATCH_STATUS_PENDING && risk == HEALTH_RISK_AT_RISK) {
        puts("This eMMC is at risk of Forced Read Only Mode.");
        puts("Please execute Mendora to fix this issue.\n");
        return VERDICT_AT_RISK;
    }
    if (dare_emmc_status_is_patched(status) && final_rev) {
        printf("EXTCSD[506]= %x\n", status);
        puts("This eMMC has been repaired by Mendora.");
        return VERDICT_REPAIRED;
    }
    if ((status == PATCH_STATUS_PENDING || status == PATCH_STATUS_PATCHED_ALT) && interim_rev) {
        puts("The FFU repair process has not been executed correctly, please execute the "
             "Mendora again.\n");
        return VERDICT_REPAIR_INCOMPLETE;
    }
    if (status == PATCH_STATUS_PENDING && risk == HEALTH_RISK_NONE) {
        puts("This eMMC doesn't present PWP Risk.\n");
        return VERDICT_NO_RISK;
    }
    if (status == PATCH_STATUS_PENDING && risk == HEALTH_RISK_UNKNOWN) {
        puts("This eMMC's health report could not be read completely; its PWP Risk is "
             "unknown.\n");
        return VERDICT_RISK_UNKNOWN;
    }
    return VERDICT_NONE;
}

// One check of the device at path, as text mode prints it; scan records
// what was found. Returns the text mode's exit status.
static int check_device(const char *path, struct lockscan_run *scan)
{
    scan->run.device = path;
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
    int risk = HEALTH_RISK_UNKNOWN;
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
    if (have_ext_csd)
        scan->verdict = print_verdict(ext_csd, risk);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        printf("Usage: %s <mmc_device>\n", argv[0]);
        return -1;
    }
    struct program_options options;
    if (dare_parse_options(argc, argv, &lockscan_usage, &options) != 0)
        return options.exit_status;

    dare_keep_std_streams_open();
    struct lockscan_run scan = {};
    scan.run.sysroot = options.sysroot;
    if (options.json || options.metrics) {
        if (dare_lockscan_capture_begin(&scan, options.json) != 0)
            return EXIT_NO_RECORD;
        check_device(options.device, &scan);
        int status =
            options.json ? dare_lockscan_write_json(&scan) : dare_lockscan_write_metrics(&scan);
        return dare_run_finish(lockscan_usage.name, status);
    }
    return check_device(options.device, &scan);
}
