// SPDX-License-Identifier: MIT
#include "tests/reliability/lifecycle.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim/device.h"
#include "sim/linux_host.h"
#include "sim/state_file.h"

namespace reliability
{
namespace
{

namespace fs = std::filesystem;

// Builds the recorded baseline that the sweeps compare against, and drives the programs on device
// state files. The Lifecycle constructor walks one module through the repair, keeping a snapshot
// and both programs' clean output and commands for each stage. Tests then copy a snapshot, start a
// program on the copy with run, read what it sent through trace and commands_of, and hand the
// state file to recover. The state file's path is what links these calls, so each change to the
// device has to be stored there before the next program starts.
const char kRecovered[] = "MENDORA: This eMMC has been recovered by the Mendora";
const char kProcedureFailed[] = "Patching procedure failed, please contact Veltrano";

// Runs of one whole repair: shipped -> interim -> patched -> final, then the
// run that only reports. Two more absorb a failure's repeated stage.
constexpr int kMaxReruns = 6;

// Returns the state by value, a snapshot that later runs on the same file do not update.
emmcsim::DeviceState load(const std::string &state)
{
    emmcsim::StateFile file = emmcsim::StateFile::open(state);
    emmcsim::StateFile::Lock lock(file);
    emmcsim::DeviceState st;
    file.load(st);
    return st;
}

std::string describe(const emmcsim::DeviceState &st)
{
    std::ostringstream s;
    // The unsigned casts make the registers print as numbers; a byte streamed directly would come
    // out as a character.
    s << "revision " << emmcsim::revision_name(emmcsim::revision(st)) << ", status "
      << unsigned(st.ext_csd[506]) << ", ffu mode " << unsigned(st.ext_csd[30]);
    return s.str();
}

bool contains(const std::string &text, const char *what)
{
    return text.find(what) != std::string::npos;
}

// The last line of an output, for a reason text.
std::string last_line(const std::string &out)
{
    // For "a\nb\n\n" the trimmed text is "a\nb" and the result "b". If the output is empty or only
    // newlines, npos + 1 wraps to 0 and the result is empty.
    std::string trimmed = out.substr(0, out.find_last_not_of('\n') + 1);
    size_t nl = trimmed.rfind('\n');
    return nl == std::string::npos ? trimmed : trimmed.substr(nl + 1);
}

} // namespace

std::string write_health_report(const e2e::TempDir &dir, int pages)
{
    // The page count is written as one hex byte, so 16 becomes "10 00 10 00"; pages has to stay
    // within 0 to 255 to keep that layout.
    char geometry[16];
    std::snprintf(geometry, sizeof geometry, "%02x 00 10 00", pages);
    std::string path = dir.file("health-" + std::to_string(pages) + ".txt");
    std::ofstream f(path);
    f << "page 0x43\n0: " << geometry << "\n"
      << "page 0x11\n4: 0a 00\n"
      << "page 0x49\n98:";
    // Entries 0 to 7 get "00 20", the flagged value, and 8 to 15 get "00 40"; the loop for page
    // 0x4b does the same with 11 and 5.
    for (int i = 0; i < 16; ++i)
        f << (i < 8 ? " 00 20" : " 00 40");
    f << "\npage 0x4b\n0:";
    for (int i = 0; i < 16; ++i)
        f << (i < 11 ? " 00 20" : " 00 40");
    f << "\n";
    return path;
}

const char *program_name(Program program)
{
    return program == Program::Mendora ? "mendora" : "lockscan";
}

// Further commands after the k-th are accepted, so a caller that needs an exact end must compare
// the size as well. clean must hold at least k commands, which is not checked; k = 0 gives true.
bool sends_first(const std::vector<Command> &run, const std::vector<Command> &clean, size_t k)
{
    if (run.size() < k)
        return false;
    for (size_t i = 0; i < k; ++i)
        if (run[i].opcode != clean[i].opcode || run[i].arg != clean[i].arg ||
            run[i].write != clean[i].write)
            return false;
    return true;
}

std::vector<Command> commands_of(const std::string &trace)
{
    std::vector<Command> commands;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        Command c;
        int write = 0;
        // The suppressed flags field is not counted, so a full match returns 3. Any other line
        // gives a lower count and is skipped.
        if (std::sscanf(line.c_str(), "CMD%u arg=0x%x flags=%*x write=%d", &c.opcode, &c.arg,
                        &write) != 3)
            continue; // sleep, power-cycle and power-loss notes
        c.write = write != 0;
        commands.push_back(c);
    }
    return commands;
}

std::string trace(const std::string &state)
{
    emmcsim::StateFile file = emmcsim::StateFile::open(state);
    emmcsim::StateFile::Lock lock(file);
    emmcsim::DeviceState st;
    file.load(st);
    return file.trace(st);
}

// The lock object spans the whole load, change and store. The cycle works on st in memory, so
// store has to come last or the file would keep the state from before the reboot.
void power_cycle(const std::string &state)
{
    emmcsim::StateFile file = emmcsim::StateFile::open(state);
    emmcsim::StateFile::Lock lock(file);
    emmcsim::DeviceState st;
    file.load(st);
    emmcsim::Device device(st, file);
    file.append_trace(st,
                      emmcsim::power_cycle_behind_host(device, st, emmcsim::PowerCycleKind::Reboot,
                                                       "power-cycle --reboot\n"));
    file.store(st);
}

e2e::RunResult run(Program program, const std::string &state, const std::string &cwd,
                   const std::string &faults, const e2e::Env &env)
{
    // The state path goes in twice: before "--" for the simulator, and at the end as the device
    // argument of the program under test.
    std::vector<std::string> argv = {e2e::emmcsim(), "run", "--fast-sleep"};
    if (!e2e::emulator().empty()) {
        argv.push_back("--emulator");
        argv.push_back(e2e::emulator());
    }
    if (!faults.empty()) {
        argv.push_back("--fault");
        argv.push_back(faults);
    }
    argv.push_back(state);
    argv.push_back("--");
    argv.push_back(program == Program::Mendora ? e2e::mendora() : e2e::lockscan());
    const char *options = std::getenv("E2E_MENDORA_OPTION");
    // An empty variable counts as unset. The value is passed as a single argument, without
    // splitting at spaces, and lockscan does not get it.
    if (program == Program::Mendora && options != nullptr && *options != '\0')
        argv.push_back(options);
    argv.push_back(state);
    return e2e::run(argv, cwd, env);
}

// health_dir_ is declared before module_ and so is constructed first; the report written in
// module_'s initializer needs that directory. Swapping the two members would break this.
Lifecycle::Lifecycle()
    : module_(std::vector<std::string>{"--image-size", "2048", "--busy-polls", "2", "--health",
                                       write_health_report(health_dir_, 16)})
{
    for (const char *name : {"shipped", "interim", "patched", "recovered"}) {
        Stage stage;
        stage.name = name;
        // Cleared before the snapshot is taken, so the commands read back for this stage, from the
        // module or from a copy, are those of the run alone.
        module_.clear_trace();
        stage.snapshot = module_.dir() + "/stage-" + stage.name + ".emmc";
        fs::copy_file(module_.state(), stage.snapshot);

        // lockscan runs on a throwaway copy, so its run leaves the module exactly as the snapshot
        // has it for the mendora run below.
        std::string probe = copy(stage, "probe.emmc");
        e2e::RunResult l = run(Program::Lockscan, probe, dir());
        stage.lockscan = {l.out, commands_of(trace(probe))};
        fs::remove(probe);

        // This run on the module itself is what moves the walk on: the state it leaves is the next
        // iteration's snapshot. The stage names are only labels given in that order.
        e2e::RunResult m = run(Program::Mendora, module_.state(), dir());
        if (m.exit_code != 0)
            throw std::runtime_error("clean mendora run failed at stage " + stage.name);
        stage.mendora = {m.out, commands_of(module_.trace())};
        stages_.push_back(stage);
    }
    if (!contains(stages_.back().mendora.out, kRecovered))
        throw std::runtime_error("the clean walk did not end with a recovered device");
}

// Reusing a name overwrites the earlier copy, so each position starts from the stage's own state,
// but the path must not still be needed for the previous one.
std::string Lifecycle::copy(const Stage &stage, const std::string &name) const
{
    std::string path = dir() + "/" + name;
    fs::copy_file(stage.snapshot, path, fs::copy_options::overwrite_existing);
    return path;
}

namespace
{

// The environment of a re-run. Each re-run is a clean run from a state the
// sweep reached; its paths are leak-checked by the end-to-end tests, and the
// check at the exit of every re-run would cost a sanitizer build about half
// of the sweep's time. The run at the fault keeps the check.
e2e::Env rerun_env()
{
    const char *inherited = std::getenv("ASAN_OPTIONS");
    std::string options =
        inherited != nullptr && *inherited != '\0' ? inherited + std::string(":") : "";
    // Our setting goes last because the sanitizer lets a later value override an earlier one:
    // "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0".
    return {{"ASAN_OPTIONS", options + "detect_leaks=0"}};
}

} // namespace

Recovery recover(const std::string &state, const std::string &cwd, bool power_cycle_first)
{
    Recovery r;
    if (power_cycle_first)
        power_cycle(state);
    const e2e::Env env = rerun_env();
    std::string out;
    for (int i = 0; i < kMaxReruns; ++i) {
        e2e::RunResult m = run(Program::Mendora, state, cwd, "", env);
        out = m.out;
        // Checked before the output is searched, so a run that printed the recovered line and then
        // crashed still counts as a misbehaving program.
        if (m.exit_code != 0 || m.term_signal != 0) {
            r.program_ok = false;
            r.reason = "a re-run ended with status " + std::to_string(m.exit_code) + ", signal " +
                       std::to_string(m.term_signal);
            return r;
        }
        if (contains(out, kRecovered)) {
            r.recovered = true;
            return r;
        }
        if (contains(out, kProcedureFailed)) {
            emmcsim::DeviceState st = load(state);
            // Both texts contain "status 2", which report() searches for to accept a dead end;
            // rewording either one would make the sweeps fail.
            r.reason = st.last_install == emmcsim::Install::InterimFailed
                           ? "the interim image went in without both vendor parameter halves "
                             "since the last power cycle: the device reports status 2"
                           : "the device reports status 2 (" + describe(st) + ")";
            return r;
        }
    }
    r.reason = "no way on after " + std::to_string(kMaxReruns) +
               " re-runs: " + describe(load(state)) + ", last output \"" + last_line(out) + "\"";
    return r;
}

} // namespace reliability
