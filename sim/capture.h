// SPDX-License-Identifier: MIT
// `emmcsim capture DEVICE STATE`: a read-only snapshot of a real eMMC (or of
// another virtual one) into a state file, so that a module seen in the field
// can be replayed on a workstation.
#ifndef SIM_CAPTURE_H
#define SIM_CAPTURE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace emmcsim
{

struct Capture {
    std::vector<uint8_t> ext_csd;                                  // 512 bytes
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> health; // CMD56 argument, page
};

// Reads EXT_CSD and every health page the risk check reads, in the check's
// order and within its bounds, one command at a time on `fd`. Returns false
// after the command layer has printed which command failed.
bool read_capture(int fd, Capture &capture);

// Takes a shared lock on the device as the check does: non-blocking tries
// for about five seconds, since udev holds short shared locks while probing.
bool lock_device_shared(int fd);

// The `capture` subcommand: DEVICE STATE [--force]. Returns the exit status.
int cmd_capture(const std::vector<std::string> &args);

} // namespace emmcsim

#endif
