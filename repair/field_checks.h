// SPDX-License-Identifier: MIT
// The dry run's checks of the node and the system around it, from sysfs,
// the mount table, the swap list and the process's capabilities. Where
// each fact comes from in the kernel: docs/operator-guide.md, "Before you
// start".
#ifndef REPAIR_FIELD_CHECKS_H
#define REPAIR_FIELD_CHECKS_H

#include "repair/preflight_check.h"

// Fills checks[CHECK_WHOLE_DISK], [CHECK_MMC_DISK], [CHECK_NO_RW_MOUNT],
// [CHECK_COMMAND_QUEUEING] and [CHECK_RUNTIME_PM] for the node at device,
// reading sysroot's (NULL: "/") sys/, proc/self/mountinfo and proc/swaps.
void dare_field_checks(const char *device, const char *sysroot, struct preflight_check *checks);

// checks[CHECK_CAP_SYS_RAWIO] from the CapEff line of status_path
// (/proc/self/status).
void dare_check_cap_sys_rawio(const char *status_path, struct preflight_check *check);

#endif
