// SPDX-License-Identifier: MIT
// The one EXT_CSD read that JSON mode adds after a stage, so the document
// tells the state the device now shows instead of predicting it.
#ifndef REPAIR_MENDORA_STATE_AFTER_H
#define REPAIR_MENDORA_STATE_AFTER_H

#include "repair/mendora_run.h"

// JSON mode only: after a stage that sent commands, reads EXT_CSD once more
// into repair->ext_csd_after and classifies it. Text mode never sends this
// read.
void dare_mendora_read_state_after(int fd, struct mendora_run *repair);

#endif
