// SPDX-License-Identifier: MIT
// bench_alternate: times one or two commands over repeated runs, taking
// turns (A B, B A, A B, ...) so that both see the same machine, and prints
// for each its median wall time, its median CPU time (user + system) and
// its peak resident set size; with two, also the medians of the per-pair
// ratios A / B of both times. On a shared machine the CPU time is the
// steadier one: it leaves out the waits for other users' jobs.
//
// Usage: bench_alternate [--runs N] [--reset SHELL-COMMAND] [--env NAME=VALUE]...
//                        -- A ARGS... [-- B ARGS...]
// The reset command runs (untimed) before every run; --env is added to the
// environment of the timed commands only. Their output goes to /dev/null.
// Output lines: "A <wall s> <CPU s> <KiB>", the same for B,
// "ratio <wall A/B> <CPU A/B>", "spread <wall> <CPU>" (the median absolute
// deviation of the per-pair ratios from their median: the run-to-run noise
// of the ratios) and
// "self <KiB>", this program's own peak: a spawned child's peak can be no
// lower, so it must stay well below the children's to be meaningful.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <iomanip>
#include <iostream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace
{

struct Options {
    int runs = 11;
    std::string reset;
    std::vector<std::string> env;
    std::vector<std::vector<std::string>> commands;
};

Options parse(int argc, char *argv[])
{
    Options o;
    int i = 1;
    for (; i < argc && std::string(argv[i]) != "--"; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc)
            throw std::runtime_error("missing value for " + opt);
        if (opt == "--runs")
            o.runs = std::stoi(argv[++i]);
        else if (opt == "--reset")
            o.reset = argv[++i];
        else if (opt == "--env")
            o.env.emplace_back(argv[++i]);
        else
            throw std::runtime_error("unknown option " + opt);
    }
    for (; i < argc; ++i) {
        if (std::string(argv[i]) == "--")
            o.commands.emplace_back();
        else
            o.commands.back().emplace_back(argv[i]);
    }
    if (o.runs < 1 || o.commands.empty() || o.commands.size() > 2 ||
        std::any_of(o.commands.begin(), o.commands.end(), [](auto &c) { return c.empty(); }))
        throw std::runtime_error("usage: bench_alternate [options] -- A ARGS... [-- B ARGS...]");
    return o;
}

struct Sample {
    double wall;
    double cpu;
    long maxrss_kib;
};

double seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

class Runner
{
  public:
    explicit Runner(const Options &o)
    {
        for (char **e = environ; *e != nullptr; ++e)
            env_.emplace_back(*e);
        env_.insert(env_.end(), o.env.begin(), o.env.end());
        for (auto &s : env_)
            envp_.push_back(s.data());
        envp_.push_back(nullptr);
        posix_spawn_file_actions_init(&quiet_);
        posix_spawn_file_actions_addopen(&quiet_, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet_, 2, "/dev/null", O_WRONLY, 0);
    }
    ~Runner()
    {
        posix_spawn_file_actions_destroy(&quiet_);
    }
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;

    Sample run(const std::vector<std::string> &command)
    {
        std::vector<char *> argv;
        for (auto &a : command)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);

        auto start = std::chrono::steady_clock::now();
        pid_t pid;
        if (posix_spawnp(&pid, argv[0], &quiet_, nullptr, argv.data(), envp_.data()) != 0)
            throw std::runtime_error("cannot start " + command[0]);
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid)
            throw std::runtime_error("wait4 failed");
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error(command[0] + " failed (status " + std::to_string(status) +
                                     ")");
        return {took.count(), seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
    }

  private:
    std::vector<std::string> env_;
    std::vector<char *> envp_;
    posix_spawn_file_actions_t quiet_;
};

template <typename T> T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median absolute deviation of v from its median.
double spread(const std::vector<double> &v)
{
    double m = median(v);
    std::vector<double> deviation;
    for (double x : v)
        deviation.push_back(std::abs(x - m));
    return median(deviation);
}

void reset(const std::string &command)
{
    if (!command.empty() && std::system(command.c_str()) != 0)
        throw std::runtime_error("reset failed: " + command);
}

} // namespace

int main(int argc, char *argv[])
{
    try {
        Options o = parse(argc, argv);
        Runner runner(o);
        const size_t n = o.commands.size();
        std::vector<std::vector<Sample>> samples(n);
        for (int r = 0; r < o.runs; ++r) {
            for (size_t k = 0; k < n; ++k) {
                size_t which = r % 2 ? n - 1 - k : k; // every other round B goes first
                reset(o.reset);
                samples[which].push_back(runner.run(o.commands[which]));
            }
        }
        std::cout << std::fixed;
        for (size_t k = 0; k < n; ++k) {
            std::vector<double> wall, cpu;
            std::vector<long> rss;
            for (auto &s : samples[k]) {
                wall.push_back(s.wall);
                cpu.push_back(s.cpu);
                rss.push_back(s.maxrss_kib);
            }
            std::cout << (k == 0 ? "A " : "B ") << std::setprecision(6) << median(wall) << " "
                      << median(cpu) << " " << median(rss) << "\n";
        }
        if (n == 2) {
            std::vector<double> wall, cpu;
            for (int r = 0; r < o.runs; ++r) {
                wall.push_back(samples[0][r].wall / samples[1][r].wall);
                cpu.push_back(samples[0][r].cpu / samples[1][r].cpu);
            }
            std::cout << "ratio " << std::setprecision(4) << median(wall) << " " << median(cpu)
                      << "\n";
            std::cout << "spread " << spread(wall) << " " << spread(cpu) << "\n";
        }
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        std::cout << "self " << self.ru_maxrss << "\n";
    } catch (const std::exception &e) {
        std::cerr << "bench_alternate: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
