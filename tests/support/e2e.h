// SPDX-License-Identifier: MIT
// Support for end-to-end tests: run real binaries against a virtual eMMC.
//
//   e2e::VirtualModule module({"--health", "at-risk"});   // emmcsim create
//   e2e::RunResult r = module.run(e2e::mendora(), {module.state()});
//   EXPECT_EQ(r.exit_code, 0);
//   EXPECT_EQ(module.trace(), expected_lines);
//
// Programs run through `emmcsim run`, so the preloaded shim answers their
// MMC ioctls from the state file. Under a cross build the emulator from
// CMAKE_CROSSCOMPILING_EMULATOR (compiled in as E2E_EMULATOR) is put in
// front of the program, with the shim's variables passed by `-E`.
#ifndef TESTS_SUPPORT_E2E_H
#define TESTS_SUPPORT_E2E_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/unique_fd.h"

namespace e2e
{

using Env = std::vector<std::pair<std::string, std::string>>;

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const
    {
        return path_;
    }
    std::string file(const std::string &name) const
    {
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

struct RunResult {
    int exit_code = -1;  // -1 when killed by a signal
    int term_signal = 0; // the signal that ended the process, else 0
    std::string out, err;
};

// How a program is started. `cwd` empty: inherited; `env` entries override
// or add to the inherited environment. Standard input is /dev/null, standard
// output and error are captured separately, except for the descriptors
// (0, 1, 2) in `closed`, which the program starts without; with
// `stdout_reader_gone` its standard output is a pipe nobody reads any more
// (as in `program | head -0`).
struct Spawn {
    std::string cwd;
    Env env;
    std::vector<int> closed;
    bool stdout_reader_gone = false;
    // In a process group of its own, whose parent (the test) is in another
    // group of the same session: the kernel then lets the job-control stop
    // signals (SIGTSTP, SIGTTIN, SIGTTOU) stop it, which it does not for an
    // orphaned group, as the test's own group may be under a test runner.
    bool own_process_group = false;
};

// A program running in the background: argv[0] (searched in PATH when it
// has no '/') started as `how` says. Its output is collected by finish().
class Process
{
  public:
    explicit Process(const std::vector<std::string> &argv, const Spawn &how = {});
    ~Process(); // kills and reaps a process nobody finished
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Waits until the process stops (SIGSTOP); false when it ended instead,
    // in which case finish() still reports how.
    bool wait_stopped();
    void resume(); // SIGCONT
    int pid() const
    {
        return pid_;
    }
    // Reads its output to the end and waits for it to end.
    RunResult finish();

  private:
    int pid_ = -1;
    UniqueFd out_, err_; // read ends, none where not captured
    bool ended_ = false;
    int status_ = 0;
};

// Runs a program to its end: Process(argv, how).finish().
RunResult run(const std::vector<std::string> &argv, const Spawn &how);
// The same with only the working directory and environment given.
RunResult run(const std::vector<std::string> &argv, const std::string &cwd = "",
              const Env &env = {});

// The whole content of a file ("" when it cannot be read). State files are
// tens of MiB: this copies in the C++ library, not byte by byte in the test.
std::string read_file(const std::string &path);

// Paths of the built binaries ("" for a program this build lacks).
std::string emmcsim();
std::string shim();
std::string mendora();
std::string lockscan();
std::string capture(); // emmcsim-capture
// The emulator command for cross-built programs ("" natively).
std::string emulator();

// A virtual eMMC in a temp dir: the state file `module.emmc` and, by
// default, the test firmware images beside it (`--firmware-dir DIR`). When
// the environment sets E2E_HOST, the module is created with `--host
// $E2E_HOST` (before the test's own options, which may override it): ctest
// runs the whole-repair and reliability tests once more that way. Likewise
// E2E_STOP_AFTER_CLOSED_WRITE gives the card's `--stop-after-closed-write`.
class VirtualModule
{
  public:
    struct Options {
        std::vector<std::string> create_args; // extra `emmcsim create` options
        bool firmware = true;                 // write and register the test images
        bool fast_sleep = true;               // sleep() returns at once, traced
    };

    VirtualModule() : VirtualModule(Options{}) {}
    explicit VirtualModule(std::vector<std::string> create_args)
        : VirtualModule(Options{std::move(create_args)})
    {
    }
    explicit VirtualModule(Options options);

    const std::string &dir() const
    {
        return dir_.path();
    }
    const std::string &state() const
    {
        return state_;
    }

    // Runs a program on the module via `emmcsim run STATE -- program args`,
    // from `cwd` (default: the module's directory).
    RunResult run(const std::string &program, const std::vector<std::string> &args,
                  const std::string &cwd = "", const Env &env = {}) const;
    // The same in the background, started as `how` says (its cwd defaults to
    // the module's directory); `run_options` go to `emmcsim run`, such as
    // {"--fault", "--at 3 --signal STOP"}.
    Process start(const std::string &program, const std::vector<std::string> &args,
                  const std::vector<std::string> &run_options = {}, Spawn how = {}) const;
    // argv of `emmcsim run [--fast-sleep] [--emulator ...] [run_options]
    // STATE -- program args`.
    std::vector<std::string> run_argv(const std::string &program,
                                      const std::vector<std::string> &args,
                                      const std::vector<std::string> &run_options = {}) const;
    // `mendora STATE` / `lockscan STATE` from the module's directory.
    RunResult mendora() const
    {
        return run(e2e::mendora(), {state_});
    }
    RunResult lockscan() const
    {
        return run(e2e::lockscan(), {state_});
    }

    // `emmcsim COMMAND STATE args...`; fails the current test on a non-zero exit.
    std::string emmcsim(const std::string &command,
                        const std::vector<std::string> &args = {}) const;
    std::string trace() const
    {
        return emmcsim("trace");
    }
    void clear_trace() const
    {
        emmcsim("trace", {"--clear"});
    }
    std::string show() const
    {
        return emmcsim("show");
    }
    void set(const std::vector<std::string> &args) const
    {
        emmcsim("set", args);
    }
    void fault(const std::vector<std::string> &args) const
    {
        emmcsim("fault", args);
    }
    void power_cycle() const
    {
        emmcsim("power-cycle");
    }
    // The bytes of the download not yet taken as an image.
    std::vector<uint8_t> download() const;
    // One EXT_CSD byte as `show --extcsd` reports it.
    unsigned ext_csd(unsigned index) const;
    // Contents of a test image file in the module's directory.
    std::vector<uint8_t> image(const std::string &name) const;

  private:
    TempDir dir_;
    std::string state_;
    bool fast_sleep_;
};

} // namespace e2e

#endif
