// SPDX-License-Identifier: MIT
#include "common/run_document.h"

#include <stdio.h>
#include <stdlib.h>

#include "common/run_interrupt.h"
#include "common/run_report.h"

void dare_run_settle_outcome(struct run_result *run, enum run_outcome outcome)
{
    int sig = dare_run_interrupt_outcome();
    run->outcome = sig != 0 ? OUTCOME_INTERRUPTED : outcome;
    run->outcome_signal = sig;
}

int dare_run_status(const struct run_result *run)
{
    if (run->status_override != 0 && run->outcome != OUTCOME_INTERRUPTED)
        return run->status_override;
    return dare_run_outcome_status(run->outcome, run->outcome_signal);
}

int dare_run_write_document(struct run_result *run, const struct run_document *document)
{
    dare_run_capture_end(run);

    struct json_writer w;
    dare_json_begin(&w, stdout);
    dare_json_header(&w, document->schema, document->program, run);
    document->write_body(&w, document->context);
    dare_json_output_and_failures(&w, run);
    if (document->write_tail != NULL)
        document->write_tail(&w, document->context);
    int status = dare_run_status(run);
    dare_json_string(&w, "outcome", dare_run_outcome_id(run->outcome));
    dare_json_int(&w, "exit_status", status);
    dare_json_end(&w);
    free(run->output);
    run->output = NULL;
    return status;
}
