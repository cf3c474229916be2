// Keeps the signals that end a run by default (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) from ending it while the device is in FFU mode: there the host's
// own block I/O would reach the firmware buffer.
#ifndef REPAIR_FFU_SIGNAL_HOLD_H
#define REPAIR_FFU_SIGNAL_HOLD_H

#include <signal.h>

// Blocks the four signals; *saved receives the mask to restore.
void dare_ffu_hold_signals(sigset_t *saved);

// Restores *saved. A signal that arrived meanwhile is delivered now and
// takes its usual course, ending the process as it would have.
void dare_ffu_release_signals(const sigset_t *saved);

#endif
