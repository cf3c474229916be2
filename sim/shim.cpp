// SPDX-License-Identifier: MIT
// libemmcsim.so: preloaded into a program, it answers MMC_IOC_CMD and
// MMC_IOC_MULTI_CMD on descriptors of emmcsim state files and hands every
// other ioctl to the C library. With EMMCSIM_FAST_SLEEP=1 it also makes
// sleep, usleep, nanosleep and clock_nanosleep (and their 64-bit time_t
// forms on 32-bit hosts) return at once and records
// them in the trace of EMMCSIM_STATE. With EMMCSIM_NO_MULTI_CMD=1 it
// refuses MMC_IOC_MULTI_CMD as a kernel without it does.
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/fault.h"
#include "sim/host.h"
#include "sim/state_file.h"

namespace
{

using IoctlFn = int (*)(int, unsigned long, ...);

struct OpenState {
    dev_t dev;
    ino_t ino;
    std::unique_ptr<emmcsim::StateFile> file;
};

struct Shim {
    std::mutex mutex;
    std::map<int, OpenState> files; // program descriptor -> our own descriptor
    std::vector<emmcsim::Fault> faults;
    std::unique_ptr<emmcsim::StateFile> sleep_trace;
    bool faults_parsed = false;
};

Shim &shim()
{
    static Shim *instance = new Shim; // outlives every static destructor
    return *instance;
}

[[noreturn]] void die(const std::string &message)
{
    std::fprintf(stderr, "emmcsim shim: %s\n", message.c_str());
    std::_Exit(125);
}

void parse_env_faults(Shim &s)
{
    if (s.faults_parsed)
        return;
    s.faults_parsed = true;
    if (const char *spec = std::getenv("EMMCSIM_FAULT")) {
        try {
            s.faults = emmcsim::parse_fault_list(spec);
        } catch (const std::exception &e) {
            die(std::string("EMMCSIM_FAULT: ") + e.what());
        }
    }
}

// Our own read-write descriptor on the file behind `fd`, so that the state
// can be written back whatever mode the program opened it with.
emmcsim::StateFile *state_for(Shim &s, int fd, const struct stat &st)
{
    auto it = s.files.find(fd);
    if (it != s.files.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino)
        return it->second.file.get();
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    int own = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (own < 0)
        return nullptr;
    auto file = std::make_unique<emmcsim::StateFile>(own);
    auto *raw = file.get();
    s.files[fd] = OpenState{st.st_dev, st.st_ino, std::move(file)};
    return raw;
}

bool is_mmc_request(unsigned long request)
{
    return request == MMC_IOC_CMD || request == MMC_IOC_MULTI_CMD;
}

emmcsim::RequestResult serve_locked(int fd, unsigned long request, void *arg, const struct stat &st)
{
    Shim &s = shim();
    std::lock_guard<std::mutex> guard(s.mutex);
    parse_env_faults(s);
    emmcsim::StateFile *file = state_for(s, fd, st);
    if (file == nullptr)
        return {};
    try {
        return emmcsim::serve_request(*file, request, arg, s.faults);
    } catch (const std::exception &e) {
        die(e.what());
    }
}

// EMMCSIM_NO_MULTI_CMD=1: the driver of a kernel before MMC_IOC_MULTI_CMD,
// which refuses the request it does not know with EINVAL.
bool multi_cmd_refused()
{
    static const bool on = [] {
        const char *v = std::getenv("EMMCSIM_NO_MULTI_CMD");
        return v != nullptr && *v != '\0' && std::string(v) != "0";
    }();
    return on;
}

// Returns true when the request was answered by the virtual device.
bool serve(int fd, unsigned long request, void *arg, int &ret)
{
    if (!is_mmc_request(request))
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (request == MMC_IOC_MULTI_CMD && multi_cmd_refused()) {
        ret = -1;
        errno = EINVAL;
        return true;
    }
    emmcsim::RequestResult r = serve_locked(fd, request, arg, st);
    if (!r.handled)
        return false;
    // A signal fault: the device has done the command and the trace holds
    // it; the signal reaches the program before its ioctl returns. Raised
    // with no lock held, so that a handler may itself send commands.
    if (r.signal != 0)
        ::kill(::getpid(), r.signal);
    ret = r.ret;
    if (ret != 0)
        errno = r.err;
    return true;
}

template <typename Fn> Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int forward(const char *name, int fd, unsigned long request, void *arg)
{
    static IoctlFn real_ioctl = next<IoctlFn>("ioctl");
    IoctlFn fn = real_ioctl;
    if (name != nullptr) {
        static IoctlFn real_time64 = next<IoctlFn>("__ioctl_time64");
        if (real_time64 != nullptr)
            fn = real_time64;
    }
    return fn(fd, request, arg);
}

// The virtual device's answer, or the C library's for anything else.
int dispatch(const char *name, int fd, unsigned long request, void *arg)
{
    int ret = 0;
    if (serve(fd, request, arg, ret))
        return ret;
    return forward(name, fd, request, arg);
}

bool fast_sleep()
{
    static const bool on = [] {
        const char *v = std::getenv("EMMCSIM_FAST_SLEEP");
        return v != nullptr && *v != '\0' && std::string(v) != "0";
    }();
    return on;
}

void note_sleep(const std::string &line)
{
    Shim &s = shim();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.sleep_trace) {
        const char *path = std::getenv("EMMCSIM_STATE");
        if (path == nullptr)
            return;
        try {
            s.sleep_trace = std::make_unique<emmcsim::StateFile>(emmcsim::StateFile::open(path));
        } catch (const std::exception &e) {
            die(std::string("EMMCSIM_STATE: ") + e.what());
        }
    }
    emmcsim::trace_note(*s.sleep_trace, line);
}

// struct __timespec64 of 32-bit little-endian glibc, which programs built
// with 64-bit time_t pass to __nanosleep64 and __clock_nanosleep_time64.
struct Timespec64 {
    int64_t tv_sec;
    int32_t tv_nsec;
    int32_t padding;
};

template <typename Timespec> std::string seconds(const Timespec *ts)
{
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 ".%09ld", static_cast<int64_t>(ts->tv_sec),
                  static_cast<long>(ts->tv_nsec));
    return text;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return dispatch(nullptr, fd, request, arg);
}

// 32-bit glibc with 64-bit time_t routes ioctl here.
__attribute__((visibility("default"))) int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return dispatch("__ioctl_time64", fd, request, arg);
}

__attribute__((visibility("default"))) unsigned int sleep(unsigned int secs)
{
    if (!fast_sleep())
        return next<unsigned int (*)(unsigned int)>("sleep")(secs);
    note_sleep("sleep " + std::to_string(secs));
    return 0;
}

__attribute__((visibility("default"))) int usleep(useconds_t usecs)
{
    if (!fast_sleep())
        return next<int (*)(useconds_t)>("usleep")(usecs);
    note_sleep("usleep " + std::to_string(usecs));
    return 0;
}

__attribute__((visibility("default"))) int nanosleep(const struct timespec *req,
                                                     struct timespec *rem)
{
    if (!fast_sleep() || req == nullptr)
        return next<int (*)(const struct timespec *, struct timespec *)>("nanosleep")(req, rem);
    note_sleep("nanosleep " + seconds(req));
    if (rem != nullptr)
        *rem = {};
    return 0;
}

__attribute__((visibility("default"))) int
clock_nanosleep(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem)
{
    if (!fast_sleep() || req == nullptr || (flags & TIMER_ABSTIME))
        return next<int (*)(clockid_t, int, const struct timespec *, struct timespec *)>(
            "clock_nanosleep")(clock, flags, req, rem);
    note_sleep("clock_nanosleep " + seconds(req));
    if (rem != nullptr)
        *rem = {};
    return 0;
}

// 32-bit glibc with 64-bit time_t routes nanosleep and clock_nanosleep
// here; the trace lines are the same.
__attribute__((visibility("default"))) int __nanosleep64(const Timespec64 *req, Timespec64 *rem)
{
    if (!fast_sleep() || req == nullptr)
        return next<int (*)(const Timespec64 *, Timespec64 *)>("__nanosleep64")(req, rem);
    note_sleep("nanosleep " + seconds(req));
    if (rem != nullptr)
        *rem = {};
    return 0;
}

__attribute__((visibility("default"))) int
__clock_nanosleep_time64(clockid_t clock, int flags, const Timespec64 *req, Timespec64 *rem)
{
    if (!fast_sleep() || req == nullptr || (flags & TIMER_ABSTIME))
        return next<int (*)(clockid_t, int, const Timespec64 *, Timespec64 *)>(
            "__clock_nanosleep_time64")(clock, flags, req, rem);
    note_sleep("clock_nanosleep " + seconds(req));
    if (rem != nullptr)
        *rem = {};
    return 0;
}

} // extern "C"
