// SPDX-License-Identifier: MIT
// lockscan --metrics and --metrics-file: the check's result in the
// Prometheus text exposition format.
#ifndef CHECK_LOCKSCAN_METRICS_H
#define CHECK_LOCKSCAN_METRICS_H

#include "check/lockscan_run.h"

// Ends the capture, writes the run's metrics in the Prometheus text
// exposition format to standard output and returns the exit status of its
// outcome.
int dare_lockscan_write_metrics(struct lockscan_run *scan);

// Writes the same metrics into the file at path, replacing it whole (a
// file beside it, renamed over it). Returns 0, or -1 after a message on
// standard error; the old file is then left as it was.
int dare_lockscan_write_metrics_file(struct lockscan_run *scan, const char *path);

#endif
