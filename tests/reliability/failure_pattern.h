// SPDX-License-Identifier: MIT
// The whole output a program must print when one command of its run fails:
// the clean run's output up to the step that sent the command, the command
// log line where the sender logs, the sender's message, then the verdict.
#ifndef TESTS_RELIABILITY_FAILURE_PATTERN_H
#define TESTS_RELIABILITY_FAILURE_PATTERN_H

#include <array>
#include <cstdint>
#include <string>

#include "tests/reliability/lifecycle.h"

namespace reliability
{

// What the faulted ioctl hands back.
constexpr int kFailResult = -1;
constexpr std::array<uint32_t, 4> kFailResponse = {0x80000900u, 0x11111111u, 0x22222222u,
                                                   0x33333333u};

// The EMMCSIM_FAULT text that fails the k-th command (from 1) of a run.
std::string fail_at(size_t k);

// Expected output of `program` at `stage` when its k-th command fails.
std::string expected_output(const Stage &stage, Program program, size_t k);

} // namespace reliability

#endif
