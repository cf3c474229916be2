// SPDX-License-Identifier: MIT
// What a run's owner (run_context.h) needs of the program it runs: its
// names, its rule for a reader of the output that goes away, how a run of it
// ended and how its record is written. Every function gets the program's
// own record of the run, the one dare_run_begin was handed.
#ifndef COMMON_RUN_PROGRAM_H
#define COMMON_RUN_PROGRAM_H

#include <stdio.h>

#include "common/json_writer.h"
#include "common/run_outcome.h"

struct run_program {
    const char *name;   // "lockscan": the document's "program", the prefix of messages
    const char *schema; // "lockscan/1"
    // 1: a text run, too, outlives a reader of its output that went away
    // (mendora: a step is never cut between two commands). A --json or
    // --metrics run always does, and ends with 74.
    int text_ignores_sigpipe;
    // How the run ended, from the record as it stands.
    enum run_outcome (*outcome)(const void *record);
    // The document's keys after the header and before "output".
    void (*write_body)(struct json_writer *w, const void *record);
    // Its keys after "failures" and before "outcome"; NULL for none.
    void (*write_tail)(struct json_writer *w, const void *record);
    // --metrics: the exposition into out, 0 or -1 when a write failed; NULL
    // when the program has none.
    int (*write_exposition)(FILE *out, const void *record);
};

#endif
