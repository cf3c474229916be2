// SPDX-License-Identifier: MIT
// The emmcsim subcommands. Each takes the words after its name and returns
// the exit status; usage errors are thrown as UsageError.
#ifndef SIM_COMMANDS_H
#define SIM_COMMANDS_H

#include <string>
#include <vector>

namespace emmcsim
{

using Words = std::vector<std::string>;

int cmd_create(const Words &args);
int cmd_set(const Words &args);
int cmd_show(const Words &args);
int cmd_trace(const Words &args);
int cmd_fault(const Words &args);
int cmd_power_cycle(const Words &args);
int cmd_run(const Words &args);
int cmd_serve(const Words &args);

// Help texts: the overview, and one per subcommand ("" when unknown).
const char *overview_help();
const char *command_help(const std::string &command);

} // namespace emmcsim

#endif
