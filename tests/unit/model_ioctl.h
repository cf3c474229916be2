// SPDX-License-Identifier: MIT
// Links the virtual eMMC's model into a unit test executable: this file
// answers the executable's ioctl (tests/support/ioctl_override.h), handing
// every MMC request on a state file to the model in-process and everything
// else to the kernel.
#ifndef TESTS_UNIT_MODEL_IOCTL_H
#define TESTS_UNIT_MODEL_IOCTL_H

#include <functional>
#include <string>
#include <vector>

#include <linux/mmc/ioctl.h>

#include "sim/fault.h"

namespace model_ioctl
{

// Faults of this process, armed by a test and consumed when they fire.
extern std::vector<emmcsim::Fault> faults;

// Called with each MMC command record before the model sees it, so a test
// can change the world between two commands of the code under test.
extern std::function<void(const mmc_ioc_cmd &)> before_command;

// When set, MMC requests on any descriptor go to this state file: the code
// under test may then open a block node (the device a --sysroot fixture
// describes) and still talk to the model.
extern std::string device_state;

} // namespace model_ioctl

#endif
