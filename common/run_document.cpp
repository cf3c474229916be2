// SPDX-License-Identifier: MIT
#include "common/run_document.h"

#include <stdio.h>
#include <stdlib.h>

#include "common/run_report.h"

// Writes a run's JSON document to standard output; the capture must have ended and the outcome be
// settled first, because both are read here as they stand.
int dare_run_write_document(struct run_result *run, const struct run_program *program,
                            const void *record)
{
    struct json_writer w;
    dare_json_begin(&w, stdout);
    dare_json_header(&w, program->schema, program->name, run);
    program->write_body(&w, record);
    dare_json_output_and_failures(&w, run);
    if (program->write_tail != NULL)
        program->write_tail(&w, record);
    int status = dare_run_status(run);
    dare_json_string(&w, "outcome", dare_run_outcome_id(run->outcome));
    dare_json_int(&w, "exit_status", status);
    dare_json_end(&w);
    // Freed only after the output lines are written; the cleared pointer leaves no reference to
    // released memory.
    free(run->output);
    run->output = NULL;
    return status;
}
