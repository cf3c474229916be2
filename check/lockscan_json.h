// SPDX-License-Identifier: MIT
// lockscan --json: the lockscan/1 document (docs/json.md).
#ifndef CHECK_LOCKSCAN_JSON_H
#define CHECK_LOCKSCAN_JSON_H

#include "common/run_program.h"

// lockscan to the run's owner: the lockscan/1 document and the metrics of
// its record (a struct lockscan_run), and how the check ended. A text run
// leaves SIGPIPE's default action in place.
extern const struct run_program lockscan_program;

#endif
