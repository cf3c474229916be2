// SPDX-License-Identifier: MIT
// emmcsim-capture DEVICE STATE: `emmcsim capture` alone, for a module. It
// needs neither OpenSSL nor the preload shim, so a static build of it is a
// single file to copy onto the module.
#include <cstdio>
#include <cstring>

#include "sim/capture/capture.h"
#include "sim/cli_args.h"
#include "sim/commands.h"
#include "sim/state_file.h"

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string &a : args) {
        if (a == "--help" || a == "-h") {
            std::fputs(emmcsim::command_help("capture"), stdout);
            return 0;
        }
    }
    try {
        return emmcsim::cmd_capture(args);
    } catch (const emmcsim::UsageError &e) {
        std::fprintf(stderr, "emmcsim-capture: %s\n", e.what());
        std::fputs("Usage: emmcsim-capture DEVICE STATE [--force]\n"
                   "Try 'emmcsim-capture --help'.\n",
                   stderr);
        return 64; // EX_USAGE, as for emmcsim
    } catch (const std::exception &e) {
        std::fprintf(stderr, "emmcsim-capture: %s\n", e.what());
        return 1;
    }
}
