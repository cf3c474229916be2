// SPDX-License-Identifier: MIT
// lockscan --metrics and --metrics-file: the check's result in the
// Prometheus text exposition format.
#ifndef CHECK_LOCKSCAN_METRICS_H
#define CHECK_LOCKSCAN_METRICS_H

#include <stdio.h>

#include "check/lockscan_run.h"

// The exposition of the check, its outcome settled, into out. Returns 0,
// or -1 when a write failed.
int dare_lockscan_write_exposition(FILE *out, const struct lockscan_run *scan);

#endif
