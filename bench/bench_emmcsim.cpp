// SPDX-License-Identifier: MIT
// Commands per second through the shim on a state file: the shim is loaded
// as a program would get it and its ioctl called the way libc's would be.
#include <benchmark/benchmark.h>

#include <linux/ioctl.h>
#include <linux/mmc/ioctl.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace
{

using IoctlFn = int (*)(int, unsigned long, ...);

// Owns a temporary directory with one state file in it, the descriptor open on that file and the
// handle of the loaded shim. Both benchmarks send their commands through the same instance.
class Device
{
  public:
    Device()
    {
        std::string dir =
            (std::filesystem::temp_directory_path() / "bench_emmcsim.XXXXXX").string();
        // mkdtemp writes the generated name over the six X's in place, so it needs the string's
        // own writable buffer.
        if (::mkdtemp(dir.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        dir_ = dir;
        path_ = dir_ + "/module.emmc";
        std::string cmd = std::string(EMMCSIM_CLI) + " create " + path_;
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("emmcsim create failed");
        fd_ = ::open(path_.c_str(), O_RDWR);
        // RTLD_LOCAL keeps the shim's symbols out of the global scope, so its ioctl is reached
        // through the handle and does not replace libc's.
        shim_ = ::dlopen(EMMCSIM_SHIM, RTLD_NOW | RTLD_LOCAL);
        if (fd_ < 0 || shim_ == nullptr)
            throw std::runtime_error("cannot open the state file or the shim");
        ioctl_ = reinterpret_cast<IoctlFn>(::dlsym(shim_, "ioctl"));
    }
    ~Device()
    {
        ::close(fd_);
        std::filesystem::remove_all(dir_);
    }
    int send(mmc_ioc_cmd &cmd)
    {
        return ioctl_(fd_, MMC_IOC_CMD, &cmd);
    }
    // Keeps the trace from growing without bound between runs.
    void clear_trace()
    {
        std::string cmd = std::string(EMMCSIM_CLI) + " trace " + path_ + " --clear";
        if (std::system(cmd.c_str()) != 0)
            std::abort();
    }

  private:
    std::string dir_, path_;
    int fd_ = -1;
    void *shim_ = nullptr;
    IoctlFn ioctl_ = nullptr;
};

Device &device()
{
    // Built on the first call, so a run whose filter selects no benchmark creates no state file.
    static Device d;
    return d;
}

void BM_SendStatus(benchmark::State &state)
{
    Device &d = device();
    // Clearing starts a separate process, so it has to stay outside the timed loop.
    d.clear_trace();
    for (auto _ : state) {
        // A fresh zeroed record each time: the response read below cannot be left over from an
        // earlier iteration.
        mmc_ioc_cmd cmd{};
        cmd.opcode = 13;
        cmd.arg = 0x00010000;
        cmd.flags = 0x15;
        if (d.send(cmd) != 0)
            state.SkipWithError("CMD13 failed");
        benchmark::DoNotOptimize(cmd.response[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendStatus);

void BM_ReadExtCsd(benchmark::State &state)
{
    Device &d = device();
    d.clear_trace();
    unsigned char buf[512];
    for (auto _ : state) {
        mmc_ioc_cmd cmd{};
        cmd.opcode = 8;
        cmd.flags = 0xB5;
        cmd.blksz = 512;
        cmd.blocks = 1;
        // Stores the buffer's address in the 64-bit data_ptr field; blksz * blocks = 512 * 1 fills
        // buf exactly.
        mmc_ioc_cmd_set_data(cmd, buf);
        if (d.send(cmd) != 0)
            state.SkipWithError("CMD8 failed");
        benchmark::DoNotOptimize(buf[0]);
    }
    // One item is one command, so the reported items per second are commands per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadExtCsd);

} // namespace

BENCHMARK_MAIN();
