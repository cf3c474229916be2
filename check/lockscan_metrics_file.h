// SPDX-License-Identifier: MIT
// lockscan --json --metrics-file FILE: the check's metrics written whole
// into FILE.
#ifndef CHECK_LOCKSCAN_METRICS_FILE_H
#define CHECK_LOCKSCAN_METRICS_FILE_H

#include "check/lockscan_run.h"

// Writes the same metrics into the file at path, replacing it whole (a
// file beside it, renamed over it). Only a regular file that is empty or
// holds lockscan's metrics is replaced, and only by a check that was not
// interrupted: an interrupted one returns 0 and leaves the file as it was.
// Returns 0, or -1 after a message on standard error; the old file is then
// left as it was.
int dare_lockscan_write_metrics_file(struct lockscan_run *scan, const char *path);

#endif
