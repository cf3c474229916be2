// SPDX-License-Identifier: MIT
// The lockscan program as a function, for its executable, the fuzzer and
// the tests.
#ifndef CHECK_LOCKSCAN_H
#define CHECK_LOCKSCAN_H

// Runs lockscan with the command line argv; returns its exit status.
int lockscan_main(int argc, char **argv);

#endif
