// SPDX-License-Identifier: MIT
// The Linux 6.12 MMC stack with an SDHCI controller, as a run of the real
// kernel on an emulated eMMC showed it (create --host linux-6.12-sdhci):
// commands of its own that the host sends around a program's command.
#ifndef SIM_LINUX_HOST_H
#define SIM_LINUX_HOST_H

#include <linux/ioctl.h> // must precede linux/mmc/ioctl.h
#include <linux/mmc/ioctl.h>
#include <string>

#include "sim/device.h"

namespace emmcsim
{

// What the host added after a program's command, and whether the request
// failed for it.
struct FollowUp {
    std::string lines;   // trace lines of the host's commands ("host CMD13 ...")
    bool failed = false; // an unanswered automatic CMD12: -1 with ETIMEDOUT
};

// After a program's command that the card answered: an automatic CMD12 for
// a CMD25 that did not follow a CMD23 in the same request, then a CMD13
// after an R1B command or a data write, whose status replaces response[0].
// An automatic CMD12 the card leaves unanswered fails the request as a
// data time-out, and no CMD13 follows.
FollowUp linux_612_sdhci_follow_up(Device &device, mmc_ioc_cmd &cmd, bool after_cmd23);

// What Linux 6.12 sends the card on its own around a power cycle, as trace
// lines. At an orderly shutdown or reboot it writes POWER_OFF_NOTIFICATION
// := 3 (POWER_OFF_LONG); at every card initialisation (power-on, reboot)
// POWER_OFF_NOTIFICATION := 1 (POWERED_ON). At a power loss it sends
// nothing before the power goes. Both only for EXT_CSD_REV 6 and later.
std::string linux_612_shutdown(Device &device, const DeviceState &st);
std::string linux_612_card_init(Device &device, const DeviceState &st);

// How the power goes: an orderly reboot of the module that cuts the card's
// supply, an orderly reboot on a board that keeps it on (the card is only
// reset: CMD0 and a new initialisation), or a loss without warning.
enum class PowerCycleKind { Reboot, WarmReboot, PowerLoss };

// Switches the device off and on (or, at a warm reboot, resets it) as its
// host does it: under linux-6.12-sdhci the kernel's shutdown write before
// an orderly reboot of either kind and its card-init writes after every
// kind; the direct host sends nothing. NOTE is the trace line of the event
// itself ("power-cycle --reboot", say), placed between the host's lines.
// Returns every trace line.
std::string power_cycle_behind_host(Device &device, const DeviceState &st, PowerCycleKind kind,
                                    const std::string &note);

} // namespace emmcsim

#endif
