// lockscan --metrics: the check's result in the Prometheus text exposition
// format, for node exporter's textfile collector. Every sample carries the
// device as given; a value that could not be read (the repair state without
// EXT_CSD) is left out rather than guessed. The collector refuses samples
// with timestamps, so the time of the check is a value of its own.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "emmc_ext_csd.h"
#include "lockscan_run.h"
#include "run_document.h"
#include "run_report.h"
#include "utf8.h"
#include "zero_duvi_zazovi.h"

// A label value that gives every device path a series of its own. The
// exposition format escapes backslash, double quote and line feed, and its
// label values are UTF-8; so well-formed UTF-8 passes through, and every
// other byte, each control character but the line feed, and '%' itself
// become "%XX" (two upper-case hex digits). As '%' never stands for itself,
// reading "%XX" back as the byte 0xXX undoes the encoding: two different
// paths never give the same value.
static void write_label_value(const char *value)
{
    const unsigned char *p = (const unsigned char *)value;
    size_t left = strlen(value);
    while (left > 0) {
        unsigned char c = *p;
        size_t seq = c >= 0x80 ? dare_utf8_sequence(p, left) : 1;
        if (c == '\\' || c == '"') {
            printf("\\%c", c);
        } else if (c == '\n') {
            fputs("\\n", stdout);
        } else if (c == '%' || c < 0x20 || c == 0x7f || seq == 0) {
            printf("%%%02X", c);
            seq = 1;
        } else {
            fwrite(p, 1, seq, stdout);
        }
        p += seq;
        left -= seq;
    }
}

static void write_header(const char *name, const char *help)
{
    printf("# HELP %s %s\n# TYPE %s gauge\n", name, help, name);
}

// name{device="...",extra_label="extra_value"} value; no extra label when
// extra_label is NULL.
static void write_sample(const char *name, const char *device, const char *extra_label,
                         const char *extra_value, long long value)
{
    printf("%s{device=\"", name);
    write_label_value(device);
    if (extra_label != NULL) {
        printf("\",%s=\"", extra_label);
        write_label_value(extra_value);
    }
    printf("\"} %lld\n", value);
}

int dare_lockscan_write_metrics(struct lockscan_run *scan)
{
    struct run_result *run = &scan->run;
    dare_run_capture_end(run);
    free(run->output);

    const char *device = run->device;
    dare_lockscan_settle_outcome(scan);
    int collected = scan->health_report != HEALTH_REPORT_NOT_RUN;
    int risk = collected ? scan->risk : HEALTH_RISK_UNKNOWN;

    write_header("lockscan_check_timestamp_seconds",
                 "When the check ran, in seconds since the Unix epoch.");
    write_sample("lockscan_check_timestamp_seconds", device, NULL, NULL, (long long)time(NULL));

    write_header(
        "lockscan_outcome",
        "The check's outcome as the label (the outcome ids of lockscan --json); always 1.");
    write_sample("lockscan_outcome", device, "outcome", dare_run_outcome_id(run->outcome), 1);

    write_header("lockscan_risk", "The risk of forced read-only mode that the health report "
                                  "shows (at-risk, no-risk or unknown) as the label; always 1.");
    write_sample("lockscan_risk", device, "risk", dare_lockscan_risk_name(risk), 1);

    write_header("lockscan_health_report_complete",
                 "1 when the eMMC's health report was read completely, else 0.");
    write_sample("lockscan_health_report_complete", device, NULL, NULL,
                 scan->health_report == HEALTH_REPORT_COMPLETE);

    if (run->have_ext_csd) {
        write_header(
            "lockscan_repair_status",
            "The repair status byte (EXT_CSD[506]), labelled with the firmware "
            "revision (blank, interim, final or other); absent when EXT_CSD was not read.");
        write_sample("lockscan_repair_status", device, "revision",
                     dare_emmc_revision_name(run->ext_csd), dare_emmc_patch_status(run->ext_csd));
    }
    return dare_run_status(run);
}
