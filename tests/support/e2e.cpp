// SPDX-License-Identifier: MIT
#include "tests/support/e2e.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs as child processes, collects their output and exit status, and builds simulated
// modules on top of that. Process forks with a pipe each for stdout and stderr; finish reads both
// to the end and then reaps the child, while the destructor kills a child that has not been
// reaped. VirtualModule creates a state file in its own temporary directory, and its run and start
// wrap a program in `emmcsim run` on that file. Failed system calls in the parent throw, and the
// child reports its own through exit codes 126 and 127.
extern char **environ;

namespace e2e
{
namespace
{

namespace fs = std::filesystem;

// Call this straight after the failing call, since the message is built from errno.
[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Reads both pipes to their end without letting either fill up; a
// descriptor of -1 is skipped.
void drain(int out_fd, int err_fd, std::string &out, std::string &err)
{
    // poll ignores entries with a negative descriptor, so a pipe is retired below by setting its
    // entry to -1. The descriptor itself stays open and belongs to the caller.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    int open = (out_fd >= 0) + (err_fd >= 0);
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not only POLLIN: a closed writer may raise POLLHUP alone,
            // and the read is what finds the end of file.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[65536];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// Inherited variables that extra also names are left out before extra is appended, because with
// two entries of one name getenv would find the inherited one first. An empty value yields NAME=,
// which is set but empty, not unset.
std::vector<std::string> merged_env(const Env &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (auto &kv : extra)
            overridden = overridden || kv.first == name;
        if (!overridden)
            env.push_back(entry);
    }
    for (auto &kv : extra)
        env.push_back(kv.first + "=" + kv.second);
    return env;
}

// The pointers lead into words, which must outlive the result and stay unmodified. The closing
// null is the end mark that execve needs.
std::vector<char *> c_strings(std::vector<std::string> &words)
{
    std::vector<char *> out;
    for (auto &w : words)
        out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so templ holds the
    // real path afterwards.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/e2e.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
        fail("mkdtemp");
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

Process::Process(const std::vector<std::string> &argv, const Spawn &how)
{
    if (argv.empty() || argv[0].empty())
        throw std::invalid_argument("e2e::Process: no program to run");
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these descriptors out of the executed program and of other children. The
    // copies that dup2 makes as 1 and 2 do not inherit the flag and stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        fail("pipe");
    UniqueFd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        fail("pipe");
    UniqueFd err_r(err_pipe[0]), err_w(err_pipe[1]);
    // Dropped before the fork so that neither process holds a read end: the child's writes to
    // stdout then raise SIGPIPE or fail with EPIPE.
    if (how.stdout_reader_gone)
        out_r.reset();

    // Everything that allocates is done before the fork, as the child may not allocate. args and
    // envs are named locals because cargv and cenv point into them.
    std::vector<std::string> args = argv, envs = merged_env(how.env);
    std::vector<char *> cargv = c_strings(args), cenv = c_strings(envs);
    bool closed[3] = {false, false, false};
    // The entries are used as indexes, so they must be 0, 1 or 2.
    for (int fd : how.closed)
        closed[fd] = true;

    pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        if (how.own_process_group && ::setpgid(0, 0) != 0)
            ::_exit(126);
        int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out_w.get(), 1) < 0 ||
            ::dup2(err_w.get(), 2) < 0 || (!how.cwd.empty() && ::chdir(how.cwd.c_str()) != 0))
            ::_exit(126);
        // If the parent itself runs with a standard stream closed, open may return 0, 1 or 2, and
        // closing that would undo the redirection.
        if (null > 2)
            ::close(null);
        // Closing comes after the dup2 calls, which would otherwise open these streams again.
        for (int fd = 0; fd < 3; ++fd)
            if (closed[fd])
                ::close(fd);
        // A name without a slash is looked up in the PATH of the test process, not in one set
        // through how.env. Exit code 127 means that the exec failed, 126 that the setup before it
        // did.
        if (std::strchr(cargv[0], '/') != nullptr)
            ::execve(cargv[0], cargv.data(), cenv.data());
        else
            ::execvpe(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    pid_ = pid;
    // Only the read ends are kept. The parent's write ends close as the constructor returns; while
    // one stayed open, drain would wait forever for the end of file.
    out_ = std::move(out_r);
    err_ = std::move(err_r);
}

Process::~Process()
{
    // Once the child is reaped its pid may belong to another process, so the kill depends on
    // ended_. SIGKILL also ends a stopped child.
    if (!ended_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
}

// Blocks until the child stops (true) or ends (false). The pipes are not read meanwhile, so a
// child that fills one before stopping would block both sides.
bool Process::wait_stopped()
{
    if (ended_)
        return false;
    int status = 0;
    while (::waitpid(pid_, &status, WUNTRACED) < 0)
        if (errno != EINTR)
            fail("waitpid");
    if (WIFSTOPPED(status))
        return true;
    // This waitpid has reaped the child, so the status is kept for finish, which must not wait
    // again.
    ended_ = true;
    status_ = status;
    return false;
}

// A stopped child has to be resumed before finish, which would otherwise wait for an end that does
// not come.
void Process::resume()
{
    if (::kill(pid_, SIGCONT) != 0)
        fail("kill");
}

RunResult Process::finish()
{
    RunResult r;
    // Reading comes before waiting: a child blocked on a full pipe would never exit.
    drain(out_.get(), err_.get(), r.out, r.err);
    while (!ended_) {
        if (::waitpid(pid_, &status_, 0) >= 0)
            ended_ = true;
        else if (errno != EINTR)
            fail("waitpid");
    }
    // Only the field that fits the kind of ending is set; the other keeps its initial value.
    if (WIFEXITED(status_)) {
        r.exit_code = WEXITSTATUS(status_);
    } else if (WIFSIGNALED(status_)) {
        r.term_signal = WTERMSIG(status_);
    }
    return r;
}

RunResult run(const std::vector<std::string> &argv, const Spawn &how)
{
    return Process(argv, how).finish();
}

RunResult run(const std::vector<std::string> &argv, const std::string &cwd, const Env &env)
{
    return run(argv, Spawn{cwd, env, {}, false});
}

std::string emmcsim()
{
    return E2E_EMMCSIM;
}

std::string shim()
{
    return E2E_SHIM;
}

std::string mendora()
{
    return E2E_MENDORA;
}

std::string lockscan()
{
    return E2E_LOCKSCAN;
}

std::string capture()
{
    return E2E_CAPTURE;
}

// An empty string means that programs run natively; run_argv then adds no --emulator option.
std::string emulator()
{
    return E2E_EMULATOR;
}

VirtualModule::VirtualModule(Options options) : fast_sleep_(options.fast_sleep)
{
    state_ = dir_.file("module.emmc");
    // The e2e:: qualifier is needed because the member function emmcsim hides the free one.
    std::vector<std::string> argv = {e2e::emmcsim(), "create", state_};
    if (const char *host = std::getenv("E2E_HOST"); host != nullptr && *host != '\0') {
        argv.push_back("--host");
        argv.push_back(host);
    }
    if (const char *card = std::getenv("E2E_STOP_AFTER_CLOSED_WRITE"); card != nullptr && *card) {
        argv.push_back("--stop-after-closed-write");
        argv.push_back(card);
    }
    if (options.firmware) {
        argv.push_back("--firmware-dir");
        argv.push_back(dir_.path());
    }
    // The test's own options come after those taken from the environment.
    argv.insert(argv.end(), options.create_args.begin(), options.create_args.end());
    RunResult r = e2e::run(argv);
    if (r.exit_code != 0)
        throw std::runtime_error("emmcsim create failed: " + r.err);
}

// Builds `emmcsim run [options] STATE -- PROGRAM ARGS`. The -- separates the options of emmcsim
// from those of the program.
std::vector<std::string> VirtualModule::run_argv(const std::string &program,
                                                 const std::vector<std::string> &args,
                                                 const std::vector<std::string> &run_options) const
{
    if (program.empty())
        throw std::invalid_argument("VirtualModule::run: program not built");
    std::vector<std::string> argv = {e2e::emmcsim(), "run"};
    if (fast_sleep_)
        argv.push_back("--fast-sleep");
    if (!emulator().empty()) {
        argv.push_back("--emulator");
        argv.push_back(emulator());
    }
    argv.insert(argv.end(), run_options.begin(), run_options.end());
    argv.push_back(state_);
    argv.push_back("--");
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

RunResult VirtualModule::run(const std::string &program, const std::vector<std::string> &args,
                             const std::string &cwd, const Env &env) const
{
    return e2e::run(run_argv(program, args), cwd.empty() ? dir() : cwd, env);
}

// The module must outlive the returned Process, because its destructor removes the directory with
// the state file.
Process VirtualModule::start(const std::string &program, const std::vector<std::string> &args,
                             const std::vector<std::string> &run_options, Spawn how) const
{
    if (how.cwd.empty())
        how.cwd = dir();
    return Process(run_argv(program, args, run_options), how);
}

std::string VirtualModule::emmcsim(const std::string &command,
                                   const std::vector<std::string> &args) const
{
    std::vector<std::string> argv = {e2e::emmcsim(), command, state_};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = e2e::run(argv);
    // A failure is recorded but does not throw, so the caller still gets whatever was printed.
    EXPECT_EQ(r.exit_code, 0) << "emmcsim " << command << " failed: " << r.err;
    return r.out;
}

std::vector<uint8_t> VirtualModule::download() const
{
    std::string bytes = emmcsim("show", {"--download"});
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Reads one byte from a hex dump with 16 bytes per row, where 5 characters precede the first byte
// and each byte takes 3. Index 34 is row 2, column 2, so its digits start at 5 + 3 * 2 = 11. An
// index beyond the last row throws.
unsigned VirtualModule::ext_csd(unsigned index) const
{
    std::istringstream dump(emmcsim("show", {"--extcsd"}));
    std::string row;
    for (unsigned r = 0; std::getline(dump, row); ++r) {
        if (index / 16 != r)
            continue;
        return static_cast<unsigned>(std::stoul(row.substr(5 + 3 * (index % 16), 2), nullptr, 16));
    }
    throw std::out_of_range("EXT_CSD index");
}

std::vector<uint8_t> VirtualModule::image(const std::string &name) const
{
    const std::string bytes = read_file(dir_.file(name));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A file that cannot be opened gives an empty string, just as an empty file does, so image returns
// an empty vector for a wrong name.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in)
        bytes << in.rdbuf();
    return bytes.str();
}

} // namespace e2e
