// SPDX-License-Identifier: MIT
// The one EXT_CSD read that JSON mode adds after a stage, so the document
// tells the state the device now shows instead of predicting it, and what
// that state says about the stage.
#ifndef REPAIR_MENDORA_STATE_AFTER_H
#define REPAIR_MENDORA_STATE_AFTER_H

#include "repair/mendora_run.h"

// JSON mode only: after a stage that sent commands, reads EXT_CSD once more
// into repair->ext_csd_after and classifies it. Text mode never sends this
// read.
void dare_mendora_read_state_after(int fd, struct mendora_run *repair);

// 1 when the stage printed OK and the device read again after it still
// shows the status byte and firmware version it started from.
int dare_mendora_device_unmoved(const struct mendora_run *repair);

// 1 when the device read again after the stage shows that the repair
// failed (status byte 2).
int dare_mendora_failed_after(const struct mendora_run *repair);

#endif
