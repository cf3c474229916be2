// SPDX-License-Identifier: MIT
// How a lockscan run ended, as the outcome its record carries.
#ifndef CHECK_LOCKSCAN_OUTCOME_H
#define CHECK_LOCKSCAN_OUTCOME_H

#include "check/lockscan_run.h"

// Stores the run's outcome (docs/json.md) in scan->run.outcome.
void dare_lockscan_settle_outcome(struct lockscan_run *scan);

#endif
