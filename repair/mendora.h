// SPDX-License-Identifier: MIT
// The mendora program as a function, for its executable and the fuzzer.
#ifndef REPAIR_MENDORA_H
#define REPAIR_MENDORA_H

// Runs mendora with the command line argv; returns its exit status. It ends
// nothing and leaves signal dispositions alone: the caller ignores SIGPIPE
// (see mendora_program.cpp) where a vanished reader must not end a step.
int mendora_main(int argc, char *argv[]);

#endif
