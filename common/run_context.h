// SPDX-License-Identifier: MIT
// One run's process-wide life, owned in one place, so that both programs'
// mains read: parse the options, dare_run_begin, the work, dare_run_end.
// The mode the options ask for decides everything process-wide:
//
// - the standard streams are kept open and SIGPIPE's disposition is set;
// - --json and --metrics capture standard output into a memory file and
//   record the failed commands, for the record written at the end;
// - a --json run that SIGINT, SIGTERM, SIGHUP or SIGQUIT interrupts still
//   writes its one document (outcome "interrupted") and then ends by that
//   signal. The handler only records the signal (async-signal-safe). The
//   run stops at the next point where writing is safe: before its next
//   device command (the command layer's before-command hook), between two
//   tries of the lock wait, before a repair step's verdict (a text run ended
//   by the signal would not have printed it), or at its end when no command
//   follows. A stop never falls inside a chunk's FFU window: the download
//   holds these signals there (ffu_signal_hold.h), and they reach the
//   handler only when the window has closed. Text mode never arms this: a
//   signal acts there as it always did;
// - the end writes the record, closes standard output where a script reads
//   it whole (dare_close_stdout) and ends by the interrupting signal.
#ifndef COMMON_RUN_CONTEXT_H
#define COMMON_RUN_CONTEXT_H

#include "common/program_options.h"
#include "common/run_outcome.h"
#include "common/run_program.h"
#include "common/run_result.h"

enum run_mode {
    RUN_MODE_TEXT,    // the lines as printed; nothing captured, nothing armed
    RUN_MODE_REPORT,  // text a script reads whole (mendora --dry-run): its close is checked
    RUN_MODE_JSON,    // one document; an interrupting signal still gets it
    RUN_MODE_METRICS, // the Prometheus exposition
};

struct run_context {
    const struct run_program *program;
    const void *record;        // the program's record, handed to its functions
    struct run_result *result; // the record's shared part
    enum run_mode mode;
    int saved_stdout; // while capturing: the real standard output
    int capture_fd;   // while capturing: the memory file
};

// Begins the run of program in the mode options ask for, recorded in
// result (device and sysroot from options), which is part of record.
// Returns 0, or -1 after a message on standard error when the capture could
// not begin; the program then ends with EXIT_NO_RECORD.
int dare_run_begin(struct run_context *run, const struct run_program *program,
                   const struct program_options *options, struct run_result *result,
                   const void *record);

// Ends the run whose work returned status, its text mode's exit status:
// writes the document or the exposition, closes standard output where a
// script reads it whole, and, when a signal interrupted a --json run, ends
// the process by it. Returns the exit status.
int dare_run_end(struct run_context *run, int status);

// A point where an interrupted --json run may stop: after a signal, writes
// the document and ends the process by the signal; otherwise (or in any
// other mode) returns at once.
void dare_run_stop_point(void);

// Stores the run's outcome in its record: outcome, or "interrupted" when a
// signal stopped a --json run (the signal then decides the status). From
// the first call on the outcome is settled: a later signal no longer
// changes it.
void dare_run_settle_outcome(struct run_result *result, enum run_outcome outcome);

#endif
