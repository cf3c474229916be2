// SPDX-License-Identifier: MIT
// run: starts a program with the shim preloaded, natively or under an
// emulator such as qemu-arm, and becomes that program (exec), so its exit
// status and a power-loss SIGKILL reach the caller unchanged.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "sim/cli_args.h"
#include "sim/commands.h"
#include "sim/fault.h"
#include "sim/state_file.h"

namespace emmcsim
{
namespace
{

namespace fs = std::filesystem;

std::string default_shim()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "libemmcsim.so").string();
}

std::vector<std::string> split_words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

std::string env_or(const char *name, const std::string &fallback)
{
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

} // namespace

int cmd_run(const Words &words)
{
    auto dashes = std::find(words.begin(), words.end(), "--");
    if (dashes == words.end() || dashes + 1 == words.end())
        throw UsageError("run needs STATE -- PROGRAM [ARGS...]");
    Args args(Words(words.begin(), dashes), {"--emulator", "--shim", "--fault"}, {"--fast-sleep"});
    if (args.positional().size() != 1)
        throw UsageError("run needs exactly one STATE file before --");
    const std::string state = args.positional()[0];
    StateFile::open(state); // a clear message now beats a silent real ioctl later

    const std::string shim = args.get("--shim", env_or("EMMCSIM_SHIM", default_shim()));
    if (!fs::exists(shim))
        throw UsageError("the shim " + shim + " does not exist (give --shim or EMMCSIM_SHIM)");
    if (args.has("--fault")) {
        try {
            parse_fault_list(args.get("--fault"));
        } catch (const std::invalid_argument &e) {
            throw UsageError(std::string("--fault: ") + e.what());
        }
    }

    // The variables the shim reads inside the program.
    std::vector<std::pair<std::string, std::string>> sim_env;
    sim_env.emplace_back("EMMCSIM_STATE", fs::absolute(state).string());
    if (args.has("--fault"))
        sim_env.emplace_back("EMMCSIM_FAULT", args.get("--fault"));
    if (args.has("--fast-sleep"))
        sim_env.emplace_back("EMMCSIM_FAST_SLEEP", "1");
    // An ASan program insists on its runtime coming first; the shim is
    // preloaded ahead of it, which is harmless here.
    std::string asan = env_or("ASAN_OPTIONS", "");
    if (asan.find("verify_asan_link_order") == std::string::npos)
        asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    sim_env.emplace_back("ASAN_OPTIONS", asan);

    std::vector<std::string> argv;
    const std::string emulator = args.get("--emulator", env_or("EMMCSIM_EMULATOR", ""));
    if (emulator.empty()) {
        std::string preload = env_or("LD_PRELOAD", "");
        sim_env.emplace_back("LD_PRELOAD", preload.empty() ? shim : shim + ":" + preload);
        for (auto &[name, value] : sim_env)
            setenv(name.c_str(), value.c_str(), 1);
    } else {
        // The emulator must not load the shim itself: the guest gets it.
        argv = split_words(emulator);
        sim_env.emplace_back("LD_PRELOAD", shim);
        for (auto &[name, value] : sim_env) {
            argv.push_back("-E");
            argv.push_back(name + "=" + value);
        }
    }
    argv.insert(argv.end(), dashes + 1, words.end());

    std::vector<char *> cargv;
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    std::fprintf(stderr, "emmcsim run: cannot execute %s: %s\n", cargv[0], std::strerror(errno));
    return 127;
}

} // namespace emmcsim
