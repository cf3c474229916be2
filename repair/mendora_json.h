// SPDX-License-Identifier: MIT
// mendora --json: the mendora/1 document (docs/json.md).
#ifndef REPAIR_MENDORA_JSON_H
#define REPAIR_MENDORA_JSON_H

#include "common/run_program.h"

// mendora to the run's owner: the mendora/1 document of its record (a
// struct mendora_run) and how the run ended. A text run, too, ignores
// SIGPIPE.
extern const struct run_program mendora_program;

#endif
