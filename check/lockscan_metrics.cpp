// SPDX-License-Identifier: MIT
// lockscan --metrics: the check's result in the Prometheus text exposition
// format, for node exporter's textfile collector. Every sample carries the
// device as given; a value that could not be read (the repair state without
// EXT_CSD) is left out rather than guessed. The collector refuses samples
// with timestamps, so the time of the check is a value of its own.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "check/lockscan_metrics.h"
#include "check/zero_duvi_zazovi.h"
#include "common/repair_state.h"
#include "common/run_outcome.h"
#include "common/utf8.h"

// A label value that gives every device path a series of its own. The
// exposition format escapes backslash, double quote and line feed, and its
// label values are UTF-8; so well-formed UTF-8 passes through, and every
// other byte, each control character but the line feed, and '%' itself
// become "%XX" (two upper-case hex digits). As '%' never stands for itself,
// reading "%XX" back as the byte 0xXX undoes the encoding: two different
// paths never give the same value.
static void write_label_value(FILE *out, const char *value)
{
    const unsigned char *p = (const unsigned char *)value;
    size_t left = strlen(value);
    while (left > 0) {
        unsigned char c = *p;
        size_t seq = c >= 0x80 ? dare_utf8_sequence(p, left) : 1;
        if (c == '\\' || c == '"') {
            fprintf(out, "\\%c", c);
        } else if (c == '\n') {
            fputs("\\n", out);
        } else if (c == '%' || c < 0x20 || c == 0x7f || seq == 0) {
            fprintf(out, "%%%02X", c);
            seq = 1;
        } else {
            fwrite(p, 1, seq, out);
        }
        p += seq;
        left -= seq;
    }
}

static void write_header(FILE *out, const char *name, const char *help)
{
    fprintf(out, "# HELP %s %s\n# TYPE %s gauge\n", name, help, name);
}

// name{device="...",extra_label="extra_value"} value; no extra label when
// extra_label is NULL.
static void write_sample(FILE *out, const char *name, const char *device, const char *extra_label,
                         const char *extra_value, long long value)
{
    fprintf(out, "%s{device=\"", name);
    write_label_value(out, device);
    if (extra_label != NULL) {
        fprintf(out, "\",%s=\"", extra_label);
        write_label_value(out, extra_value);
    }
    fprintf(out, "\"} %lld\n", value);
}

int dare_lockscan_write_exposition(FILE *out, const struct lockscan_run *scan)
{
    const struct run_result *run = &scan->run;
    const char *device = run->device;
    int collected = scan->health_report != HEALTH_REPORT_NOT_RUN;
    enum health_risk risk = collected ? scan->risk : HEALTH_RISK_UNKNOWN;

    write_header(out, "lockscan_check_timestamp_seconds",
                 "When the check ran, in seconds since the Unix epoch.");
    write_sample(out, "lockscan_check_timestamp_seconds", device, NULL, NULL,
                 (long long)time(NULL));

    write_header(
        out, "lockscan_outcome",
        "The check's outcome as the label (the outcome ids of lockscan --json); always 1.");
    write_sample(out, "lockscan_outcome", device, "outcome", dare_run_outcome_id(run->outcome), 1);

    write_header(out, "lockscan_risk",
                 "The risk of forced read-only mode that the health report "
                 "shows (at-risk, no-risk or unknown) as the label; always 1.");
    write_sample(out, "lockscan_risk", device, "risk", dare_health_risk_id(risk), 1);

    write_header(out, "lockscan_health_report_complete",
                 "1 when the eMMC's health report was read completely, else 0.");
    write_sample(out, "lockscan_health_report_complete", device, NULL, NULL,
                 scan->health_report == HEALTH_REPORT_COMPLETE);

    if (run->have_ext_csd) {
        const struct emmc_repair_state *state = &run->state;
        write_header(
            out, "lockscan_repair_status",
            "The repair status byte (EXT_CSD[506]), labelled with the firmware "
            "revision (blank, interim, final or other); absent when EXT_CSD was not read.");
        write_sample(out, "lockscan_repair_status", device, "revision",
                     dare_emmc_revision_id(state->revision), state->status_byte);
        int done = dare_repair_stages_done(state->state);
        if (done >= 0) {
            write_header(out, "lockscan_repair_stages_done",
                         "Stages of the repair the eMMC has been through (0 to 3); absent "
                         "when its state tells nothing about them.");
            write_sample(out, "lockscan_repair_stages_done", device, NULL, NULL, done);
        }
    }
    // Standard output is flushed when it is closed, where a failure is
    // reported with its cause; a file is flushed by its writer.
    return ferror(out) ? -1 : 0;
}
