// SPDX-License-Identifier: MIT
#include "common/run_result.h"

#include <stdio.h>
#include <unistd.h>

void dare_run_mark_decision(struct run_result *result)
{
    if (!dare_run_capturing(result))
        return;
    // Standard output is the memory file's duplicate: they share the offset.
    fflush(stdout);
    result->decision_offset = lseek(STDOUT_FILENO, 0, SEEK_CUR);
}

int dare_run_capturing(const struct run_result *result)
{
    return result->capturing;
}

int dare_run_status(const struct run_result *run)
{
    if (run->status_override != 0 && run->outcome != OUTCOME_INTERRUPTED)
        return run->status_override;
    return dare_run_outcome_status(run->outcome, run->outcome_signal);
}
