// SPDX-License-Identifier: MIT
// The firmware download's progress line on standard error: drawn only when
// standard error is a terminal, updated in place behind the step prompt and
// erased before anything else is printed.
#ifndef COMMON_DOWNLOAD_PROGRESS_H
#define COMMON_DOWNLOAD_PROGRESS_H

#include <stdint.h>

// Starts a download of total bytes.
void dare_progress_begin(uint32_t total);

// sent of the total bytes have gone to the device.
void dare_progress_update(uint32_t sent);

// Takes the line off the terminal; nothing when none is shown.
void dare_progress_erase(void);

#endif
