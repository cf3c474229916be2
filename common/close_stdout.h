// SPDX-License-Identifier: MIT
// The last word on standard output in the modes whose output a script or a
// collector reads whole: a document cut short by a full disk or a closed
// pipe must never pass for a result.
#ifndef COMMON_CLOSE_STDOUT_H
#define COMMON_CLOSE_STDOUT_H

// Flushes and closes standard output. Returns status when every write to it
// succeeded; otherwise says so on standard error, prefixed with program,
// and returns EXIT_OUTPUT_FAILED (74).
int dare_close_stdout(const char *program, int status);

#endif
