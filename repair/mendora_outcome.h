// SPDX-License-Identifier: MIT
// How a mendora run ended, as the outcome its record carries.
#ifndef REPAIR_MENDORA_OUTCOME_H
#define REPAIR_MENDORA_OUTCOME_H

#include "repair/mendora_run.h"

// Stores the run's outcome in repair->run.outcome.
void dare_mendora_settle_outcome(struct mendora_run *repair);

#endif
