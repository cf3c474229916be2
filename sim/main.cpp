// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "sim/capture/capture.h"
#include "sim/cli_args.h"
#include "sim/commands.h"
#include "sim/state_file.h"

using namespace emmcsim;

namespace
{

// Usage errors, as the programs of this project report them: what was
// wrong, the usage line (of the command, when one was named) and where the
// help is, on stderr; status 64 (EX_USAGE).
constexpr int kUsageStatus = 64;

// An empty `command` means that none was recognised, so the general usage line stands. main
// returns the result as the exit status.
int usage_error(const std::string &what, const std::string &command)
{
    std::string usage = "Usage: emmcsim COMMAND [ARGS...]";
    const std::string help = command.empty() ? "" : command_help(command);
    // Keeps only the first line of the command's help; without a newline, find gives npos and
    // substr keeps the whole text.
    if (!help.empty())
        usage = help.substr(0, help.find('\n'));
    std::fprintf(stderr, "%s\n%s\nTry 'emmcsim --help'.\n", what.c_str(), usage.c_str());
    return kUsageStatus;
}

} // namespace

int main(int argc, char **argv)
{
    // Each handler takes the words after the command's name, and its return value becomes the exit
    // status.
    const std::map<std::string, int (*)(const Words &)> commands = {
        {"create", cmd_create},
        {"run", cmd_run},
        {"set", cmd_set},
        {"show", cmd_show},
        {"trace", cmd_trace},
        {"fault", cmd_fault},
        {"power-cycle", cmd_power_cycle},
        {"serve", cmd_serve},
        {"capture", cmd_capture}};

    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
                      !std::strcmp(argv[1], "help"))) {
        std::fputs(overview_help(), stdout);
        return 0;
    }
    if (argc >= 2 && (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "-V"))) {
        std::printf("emmcsim %s\n", PROJECT_VERSION);
        return 0;
    }
    if (argc < 2)
        return usage_error("emmcsim: no command", "");
    const std::string name = argv[1];
    auto it = commands.find(name);
    if (it == commands.end())
        return usage_error("emmcsim: unknown command \"" + name + "\"", "");
    // argc is at least 2 here, so the range is valid, and empty when only the command was named.
    Words args(argv + 2, argv + argc);
    // Only words before "--" can ask for help: in `run X -- prog --help` the option is left to the
    // handler. Without "--", find returns the end and all words are searched.
    auto dashes = std::find(args.begin(), args.end(), "--");
    if (std::find(args.begin(), dashes, "--help") != dashes) {
        std::fputs(command_help(name), stdout);
        return 0;
    }
    // A UsageError ends with status 64 and this command's usage line, any other std::exception
    // with status 1.
    try {
        return it->second(args);
    } catch (const UsageError &e) {
        return usage_error("emmcsim " + name + ": " + e.what(), name);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "emmcsim %s: %s\n", name.c_str(), e.what());
        return 1;
    }
}
