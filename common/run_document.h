// SPDX-License-Identifier: MIT
// The one JSON document both programs write: the shared keys around each
// program's own, and the outcome the run record holds.
#ifndef COMMON_RUN_DOCUMENT_H
#define COMMON_RUN_DOCUMENT_H

#include "common/run_program.h"
#include "common/run_result.h"

// Writes the document of the run whose settled outcome and captured output
// run holds: the header ("schema", "program", "version", "device",
// "identity"), the program's keys from record, "output", "failures", its
// closing keys, then "outcome" and "exit_status". Frees the captured output.
// Returns that exit status.
int dare_run_write_document(struct run_result *run, const struct run_program *program,
                            const void *record);

#endif
