// SPDX-License-Identifier: MIT
#include "fuzz/mmc_standin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/mmc_flags.h"
#include "tests/support/ioctl_override.h"

namespace standin
{
namespace
{

// Takes the place of ioctl() for the fuzzers: each MMC_IOC_CMD is checked against the command
// rules, copied into recorded, and then answered by the current responder. Both variables last for
// the whole process, so reset must come before each input's run, and commands() is read after it.
Responder current;
std::vector<mmc_ioc_cmd> recorded;

// The flags value the command table gives each opcode; 0 for an opcode the
// programs never send.
unsigned expected_flags(uint32_t opcode)
{
    switch (opcode) {
    case MMC_SEND_EXT_CSD:
    case MMC_WRITE_MULTIPLE_BLOCK:
    case MMC_GEN_CMD:
        return MMC_FLAGS_ADTC_R1;
    case MMC_SET_BLOCK_COUNT:
    case MMC_APP_CMD:
        return MMC_FLAGS_AC_R1_SPI;
    case MMC_SWITCH:
        return MMC_FLAGS_AC_R1B;
    case MMC_SEND_STATUS:
        return MMC_FLAGS_AC_R1;
    default:
        return 0;
    }
}

[[noreturn]] void broken(const mmc_ioc_cmd &cmd, const char *why)
{
    std::fprintf(stderr, "bad command record CMD%u arg 0x%08x: %s\n", cmd.opcode, cmd.arg, why);
    std::abort();
}

void check_record(const mmc_ioc_cmd &cmd)
{
    unsigned flags = expected_flags(cmd.opcode);
    if (flags == 0)
        broken(cmd, "opcode the programs never send");
    if (cmd.flags != flags)
        broken(cmd, "flags");
    // These tests run before the responder, which may write to the record.
    if (cmd.is_acmd != 0 || cmd.postsleep_min_us != 0 || cmd.postsleep_max_us != 0 ||
        cmd.data_timeout_ns != 0 || cmd.cmd_timeout_ms != 0 || cmd.__pad != 0)
        broken(cmd, "a field that must stay zero");
    for (uint32_t word : cmd.response)
        if (word != 0)
            broken(cmd, "response words not cleared");
    bool data_cmd = flags == MMC_FLAGS_ADTC_R1;
    // Fails in both directions: a data command without a buffer, or a buffer on a command without
    // data.
    if (data_cmd != (cmd.data_ptr != 0))
        broken(cmd, "data buffer");
    if (data_cmd && (cmd.blocks != 1 || cmd.blksz == 0 || cmd.blksz > 512))
        broken(cmd, "block geometry");
    if (!data_cmd && (cmd.blocks != 0 || cmd.blksz != 0 || cmd.write_flag != 0))
        broken(cmd, "data fields on a command without data");
    // Only MMC_WRITE_MULTIPLE_BLOCK may carry a short block, such as 188 bytes; the reads must ask
    // for exactly 512.
    if (cmd.opcode != MMC_WRITE_MULTIPLE_BLOCK && data_cmd && cmd.blksz != 512)
        broken(cmd, "block size");
}

} // namespace

void reset(Responder responder)
{
    // The harnesses' responders capture locals by reference, so each input must install its own
    // before it sends a command.
    current = std::move(responder);
    recorded.clear();
}

const std::vector<mmc_ioc_cmd> &commands()
{
    // A reference to the live list: the next reset empties it.
    return recorded;
}

} // namespace standin

// Every ioctl of the fuzzer process (support/ioctl_override.h).
int ioctl_override::handle(int, unsigned long request, void *arg)
{
    if (request != MMC_IOC_CMD) {
        errno = ENOTTY;
        return -1;
    }
    auto *cmd = static_cast<mmc_ioc_cmd *>(arg);
    standin::check_record(*cmd);
    // Copied before the answer, so the response words in the list stay zero.
    standin::recorded.push_back(*cmd);
    auto *data = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(cmd->data_ptr));
    // With no responder installed, a valid command succeeds and its buffer is left untouched.
    return standin::current ? standin::current(*cmd, data) : 0;
}
