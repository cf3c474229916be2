// SPDX-License-Identifier: MIT
// Faults: how they are written on the command line (and in EMMCSIM_FAULT),
// and how a pending fault matches the command stream.
#ifndef SIM_FAULT_H
#define SIM_FAULT_H

#include <string>
#include <vector>

#include "sim/device_state.h"

namespace emmcsim
{

// Parses one fault from its options, e.g. {"--cmd", "25", "--nth", "2",
// "--ret", "-1", "--errno", "ETIMEDOUT"}. Throws std::invalid_argument with
// a message for the user.
Fault parse_fault(const std::vector<std::string> &args);

// Faults separated by ';' in one string (EMMCSIM_FAULT).
std::vector<Fault> parse_fault_list(const std::string &text);

// One line describing the fault, as `emmcsim fault --list` prints it.
std::string describe(const Fault &fault);

// errno by name ("EIO") or number ("5").
int parse_errno(const std::string &text);
const char *errno_name(int err);

// A signal by name ("SIGINT" or "INT") or number ("2"); its name as the
// trace shows it ("SIGINT", or the number for a signal without a name).
int parse_signal(const std::string &text);
std::string signal_name(int sig);

} // namespace emmcsim

#endif
