// SPDX-License-Identifier: MIT
// Whether the running kernel makes a CMD23 the following write's sbc when
// both come in one MMC_IOC_MULTI_CMD call, as its version tells. Such a
// kernel sends no stop command after an --atomic chunk; every kernel sends
// one (on a host with automatic CMD12) after the default's lone CMD25.
#ifndef REPAIR_KERNEL_SBC_H
#define REPAIR_KERNEL_SBC_H

#include "repair/preflight_check.h"

// Sets check to an info line from sysroot's (NULL: "/") /proc/version.
void dare_check_kernel_sbc(const char *sysroot, struct preflight_check *check);

// For a kernel version "A.B.C": 1 when it folds CMD23 into sbc, 0 when it
// does not, -1 when that is not known for its series.
int dare_kernel_folds_sbc(int major, int minor, int patch);

#endif
