// SPDX-License-Identifier: MIT
// The emmcsim state-file loader over damaged files, through the CLI's
// inspecting commands and the shim's request path. A file that is rejected
// must be rejected with a message and left exactly as it was; the
// inspecting commands never change a file at all. Input: the file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/ioctl.h>
#include <linux/mmc/ioctl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/mmc_flags.h"
#include "fuzz/scratch_dir.h"
#include "sim/commands.h"
#include "sim/host.h"
#include "sim/state_file.h"

namespace
{

std::string path;

[[noreturn]] void finding(const std::string &what)
{
    std::fprintf(stderr, "state file: %s\n", what.c_str());
    std::abort();
}

std::vector<uint8_t> contents()
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const uint8_t *data, size_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);
}

// Runs one CLI command; a rejection must come with a message.
void inspect(int (*command)(const emmcsim::Words &), const emmcsim::Words &words)
{
    try {
        command(words);
    } catch (const std::exception &e) {
        if (std::string(e.what()).empty())
            finding("rejected without a message");
    }
}

// What the shim does for one command of a program that opened the file.
bool serve(uint32_t opcode, uint32_t arg, unsigned flags, int write_flag)
{
    emmcsim::StateFile file = emmcsim::StateFile(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    std::vector<uint8_t> block(512, 0x5A);
    mmc_ioc_cmd cmd{};
    cmd.opcode = opcode;
    cmd.arg = arg;
    cmd.flags = flags;
    cmd.write_flag = write_flag;
    cmd.blksz = 512;
    cmd.blocks = 1;
    mmc_ioc_cmd_set_data(cmd, block.data());
    std::vector<emmcsim::Fault> none;
    try {
        return emmcsim::serve_request(file, MMC_IOC_CMD, &cmd, none).handled;
    } catch (const std::exception &e) {
        if (std::string(e.what()).empty())
            finding("request failed without a message");
        return true;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    path = make_scratch_dir("state-fuzz") + "/module.emmc";
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    write_file(data, size);
    const std::vector<uint8_t> before = contents();

    inspect(emmcsim::cmd_show, {path});
    inspect(emmcsim::cmd_show, {path, "--extcsd"});
    inspect(emmcsim::cmd_show, {path, "--download"});
    inspect(emmcsim::cmd_trace, {path});
    inspect(emmcsim::cmd_fault, {path, "--list"});
    if (contents() != before)
        finding("an inspecting command changed the file");

    bool handled = serve(MMC_SEND_EXT_CSD, 0, MMC_FLAGS_ADTC_R1, 0);
    if (!handled && contents() != before)
        finding("a rejected file was written");
    if (handled)
        serve(MMC_WRITE_MULTIPLE_BLOCK, 0xFFFFFFFFu, MMC_FLAGS_ADTC_R1, 1);
    return 0;
}
