// SPDX-License-Identifier: MIT
// The one JSON document both programs write: the shared keys around each
// program's own, and the outcome the run record holds.
#ifndef COMMON_RUN_DOCUMENT_H
#define COMMON_RUN_DOCUMENT_H

#include "common/json_writer.h"
#include "common/run_outcome.h"
#include "common/run_result.h"

// Stores the run's outcome in its record: outcome, or "interrupted" when
// a signal stopped a --json run (the signal then decides the status).
void dare_run_settle_outcome(struct run_result *run, enum run_outcome outcome);

// The exit status of the settled outcome, or the run's status_override
// (a second record of the run that could not be written) unless a signal
// interrupted it.
int dare_run_status(const struct run_result *run);

struct run_document {
    const char *schema;  // "lockscan/1"
    const char *program; // "lockscan"
    // The program's keys after the header and before "output".
    void (*write_body)(struct json_writer *w, const void *context);
    // Its keys after "failures" and before "outcome"; NULL for none.
    void (*write_tail)(struct json_writer *w, const void *context);
    const void *context;
};

// Ends the capture and writes the document: the header ("schema",
// "program", "version", "device", "identity"), the program's keys,
// "output", "failures", its closing keys, then "outcome" and "exit_status"
// from the settled outcome. Returns that exit status.
int dare_run_write_document(struct run_result *run, const struct run_document *document);

#endif
