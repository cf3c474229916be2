// SPDX-License-Identifier: MIT
// An in-process eMMC for the fuzzers: the product's ioctl() calls land here
// instead of in the kernel. Each input installs a responder that answers
// the commands, and the stand-in keeps every record it was handed. A record
// that breaks the rules every command of the programs follows (known opcode
// and its flags, reserved fields zero, response words cleared, one block of
// 1..512 bytes for data commands only) aborts the process: a finding.
#ifndef FUZZ_MMC_STANDIN_H
#define FUZZ_MMC_STANDIN_H

#include <cstdint>
#include <functional>
#include <linux/ioctl.h> // must precede linux/mmc/ioctl.h
#include <linux/mmc/ioctl.h>
#include <vector>

namespace standin
{

// Descriptor the harnesses hand to the product code; the stand-in answers
// MMC_IOC_CMD on any descriptor.
constexpr int kDeviceFd = 1000;

// Answers one command: fills `data` (blksz bytes, null for commands
// without data) for a read, sets the response words, returns the ioctl
// result.
using Responder = std::function<int(mmc_ioc_cmd &cmd, uint8_t *data)>;

// Starts a new input: forgets the recorded commands.
void reset(Responder responder);

// Records as the product handed them over, before the answer.
const std::vector<mmc_ioc_cmd> &commands();

} // namespace standin

#endif
