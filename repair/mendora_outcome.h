// SPDX-License-Identifier: MIT
// How a mendora run ended, as the outcome its record carries.
#ifndef REPAIR_MENDORA_OUTCOME_H
#define REPAIR_MENDORA_OUTCOME_H

#include "repair/mendora_run.h"

// The outcome (docs/json.md) of the run as its record stands.
enum run_outcome dare_mendora_outcome(const struct mendora_run *repair);

#endif
