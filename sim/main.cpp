#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "capture.h"
#include "cli_args.h"
#include "commands.h"
#include "state_file.h"

using namespace emmcsim;

int main(int argc, char **argv)
{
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

    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        std::fputs(overview_help(), argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::string name = argv[1];
    auto it = commands.find(name);
    if (it == commands.end()) {
        std::fprintf(stderr, "emmcsim: unknown command \"%s\" (emmcsim --help lists them)\n",
                     name.c_str());
        return 2;
    }
    Words args(argv + 2, argv + argc);
    auto dashes = std::find(args.begin(), args.end(), "--");
    if (std::find(args.begin(), dashes, "--help") != dashes) {
        std::fputs(command_help(name), stdout);
        return 0;
    }
    try {
        return it->second(args);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "emmcsim %s: %s\n", name.c_str(), e.what());
        std::fprintf(stderr, "(emmcsim %s --help explains the options)\n", name.c_str());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "emmcsim %s: %s\n", name.c_str(), e.what());
        return 1;
    }
}
