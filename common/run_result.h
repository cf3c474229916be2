// SPDX-License-Identifier: MIT
// What one run of either program found out, beyond what it printed: the
// model that the JSON writer (and the metrics output) read. Text mode fills
// the same fields and nothing reads them.
#ifndef COMMON_RUN_RESULT_H
#define COMMON_RUN_RESULT_H

#include <stddef.h>

#include "common/emmc_ext_csd.h"
#include "common/mmc_failure_log.h"
#include "common/repair_state.h"
#include "common/run_outcome.h"

struct run_result {
    const char *device;
    const char *sysroot; // where the card's identity is read; NULL: "/"
    int opened;          // the node was opened
    int busy;            // another run held the device
    int have_ext_csd;    // ext_csd holds the register as read at the start
    unsigned char ext_csd[EXT_CSD_SIZE];
    struct emmc_repair_state state;  // ext_csd classified, once, as it is read
    struct mmc_failure_log failures; // recorded while capturing only
    enum run_outcome outcome;        // once settled (dare_run_settle_outcome)
    int outcome_signal;              // the signal of OUTCOME_INTERRUPTED
    int status_override;             // non-zero: the run ends with it in place of the outcome's

    // Standard output of the run while captured (run_context.h): text and
    // its length, and where the verdict or stage began in it.
    int capturing;
    char *output;
    size_t output_len;
    long decision_offset;
};

// Marks the point in the captured output where the decision begins.
void dare_run_mark_decision(struct run_result *result);

// 1 while standard output is captured.
int dare_run_capturing(const struct run_result *result);

// The exit status of the settled outcome, or the run's status_override
// (a second record of the run that could not be written) unless a signal
// interrupted it.
int dare_run_status(const struct run_result *run);

#endif
