// SPDX-License-Identifier: MIT
// The host side of the virtual eMMC: what the MMC block driver does around
// the card for one MMC_IOC_CMD or MMC_IOC_MULTI_CMD request (its own checks,
// multi-command handling), plus fault injection and the trace. The shim
// calls this; tests may call it directly on a StateFile.
#ifndef SIM_HOST_H
#define SIM_HOST_H

#include <linux/ioctl.h> // must precede linux/mmc/ioctl.h
#include <linux/mmc/ioctl.h>
#include <string>
#include <vector>

#include "sim/device_state.h"
#include "sim/state_file.h"

namespace emmcsim
{

struct RequestResult {
    bool handled = false; // false: the file is not a state file
    int ret = 0;
    int err = 0;
    int signal = 0; // a signal fault fired: raise this once the request is done
};

// Serves one request on `file`, under its lock. `process_faults` are the
// faults of this process only (EMMCSIM_FAULT); fired ones are removed.
RequestResult serve_request(StateFile &file, unsigned long request, void *arg,
                            std::vector<Fault> &process_faults);

// "direct" or "linux-6.12-sdhci", as create --host takes it.
const char *host_name(HostMode mode);

// Appends a free-form line (e.g. "sleep 3") to the trace.
void trace_note(StateFile &file, const std::string &line);

// One trace line for a command record after the call, without the newline.
std::string trace_line(const mmc_ioc_cmd &cmd, int ret, const std::string &data_digest);

} // namespace emmcsim

#endif
