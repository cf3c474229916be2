// SPDX-License-Identifier: MIT
// `emmcsim capture DEVICE STATE`: a read-only snapshot of a real eMMC (or of
// another virtual one) into a state file, so that a module seen in the field
// can be replayed on a workstation. The reads are the capture's own, built
// from the JEDEC commands and the kernel's pass-through, not the programs'
// command layer: a capture is a witness of what the card answers.
#ifndef SIM_CAPTURE_CAPTURE_H
#define SIM_CAPTURE_CAPTURE_H

#include <string>
#include <vector>

namespace emmcsim
{

// The `capture` subcommand: DEVICE STATE [--force]. Returns the exit status.
int cmd_capture(const std::vector<std::string> &args);

} // namespace emmcsim

#endif
