// The Linux 6.12 MMC stack with an SDHCI controller, as a run of the real
// kernel on an emulated eMMC showed it (create --host linux-6.12-sdhci):
// commands of its own that the host sends around a program's command.
#ifndef SIM_LINUX_HOST_H
#define SIM_LINUX_HOST_H

#include <linux/ioctl.h> // must precede linux/mmc/ioctl.h
#include <linux/mmc/ioctl.h>
#include <string>

#include "device.h"

namespace emmcsim
{

// After a program's command that the card answered: an automatic CMD12 for
// a CMD25 that did not follow a CMD23 in the same request, then a CMD13
// after an R1B command or a data write, whose status replaces response[0].
// Returns the trace lines of those commands ("host CMD13 ...").
std::string linux_612_sdhci_follow_up(Device &device, mmc_ioc_cmd &cmd, bool after_cmd23);

} // namespace emmcsim

#endif
