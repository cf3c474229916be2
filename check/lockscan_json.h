// SPDX-License-Identifier: MIT
// lockscan --json: the lockscan/1 document (docs/json.md), and the capture
// of the run's output that both --json and --metrics start with.
#ifndef CHECK_LOCKSCAN_JSON_H
#define CHECK_LOCKSCAN_JSON_H

#include "check/lockscan_run.h"

// "at-risk", "no-risk" or "unknown".
const char *dare_lockscan_risk_name(int risk);

// Starts the capture of a --json or --metrics run; a --json run also gets
// its document when a signal interrupts it. Returns -1 as
// dare_run_capture_begin.
int dare_lockscan_capture_begin(struct lockscan_run *scan, int json);

// Ends the capture, writes the lockscan/1 document to standard output and
// returns the exit status of its outcome.
int dare_lockscan_write_json(struct lockscan_run *scan);

#endif
