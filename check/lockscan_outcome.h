// SPDX-License-Identifier: MIT
// How a lockscan run ended, as the outcome its record carries.
#ifndef CHECK_LOCKSCAN_OUTCOME_H
#define CHECK_LOCKSCAN_OUTCOME_H

#include "check/lockscan_run.h"

// The outcome (docs/json.md) of the check as its record stands.
enum run_outcome dare_lockscan_outcome(const struct lockscan_run *scan);

#endif
