// SPDX-License-Identifier: MIT
// The mendora program as a function, for its executable and the fuzzer.
#ifndef REPAIR_MENDORA_H
#define REPAIR_MENDORA_H

// Runs mendora with the command line argv; returns its exit status. The
// run's beginning (run_context.h) ignores SIGPIPE, so that a vanished
// reader never ends a step; only a --json run that a signal interrupts ends
// the process, by that signal.
int mendora_main(int argc, char *argv[]);

#endif
