// SPDX-License-Identifier: MIT
// mendora --json: the mendora/1 document (docs/json.md).
#ifndef REPAIR_MENDORA_JSON_H
#define REPAIR_MENDORA_JSON_H

#include "repair/mendora_run.h"

// Starts a --json run: the capture of the text lines, and the document an
// interrupting signal still gets. Returns -1 as dare_run_capture_begin.
int dare_mendora_json_begin(struct mendora_run *repair);

// Ends the capture, writes the mendora/1 document to standard output and
// returns the exit status of its outcome.
int dare_mendora_write_json(struct mendora_run *repair);

#endif
