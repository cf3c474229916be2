// SPDX-License-Identifier: MIT
// A --json run that SIGINT, SIGTERM, SIGHUP or SIGQUIT interrupts still
// writes its one document (outcome "interrupted") and then ends by that
// signal.
//
// Design: the handler only records the signal (async-signal-safe). The run
// stops at the next point where writing is safe: before its next device
// command (the command layer asks dare_run_interrupt_stop_point), between
// two tries of the lock wait, before a repair step's verdict (a text run
// ended by the signal would not have printed it), or at its end when no
// command follows. There the document is written with the
// ordinary stdio writer, standard output is closed, and the signal is raised
// again with its default action. A stop never falls inside a chunk's FFU
// window: the download holds these signals there, and they reach the
// handler only when the window has closed, before the next window's first
// command. Text mode never arms this: a signal acts there as it always did.
#ifndef COMMON_RUN_INTERRUPT_H
#define COMMON_RUN_INTERRUPT_H

// Writes the run's document and returns its exit status.
typedef int (*run_document_writer)(void *context);

// Installs the handlers; write_document(context) is called at a stop.
void dare_run_interrupt_arm(const char *program, run_document_writer write_document, void *context);

// Called at each stop point: after a signal, writes the document and ends
// the process by the signal; otherwise (or in text mode) returns at once.
void dare_run_interrupt_stop_point(void);

// For the document writer: the signal that interrupted the run, or 0. From
// this call on the outcome is settled; a later signal no longer changes it.
int dare_run_interrupt_outcome(void);

// Closes standard output (dare_close_stdout) and, when the document said
// "interrupted", ends the process by that signal. Returns the status
// otherwise.
int dare_run_finish(const char *program, int status);

#endif
