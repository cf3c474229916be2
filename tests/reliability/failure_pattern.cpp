// SPDX-License-Identifier: MIT
#include "tests/reliability/failure_pattern.h"

#include <cstdio>
#include <stdexcept>

namespace reliability
{
namespace
{

// Works out the exact text expected from mendora or lockscan when one chosen command of a run is
// made to fail. The fault specification and the expected lines are both built from kFailResult and
// kFailResponse, so injected and printed values agree. Nothing is stored per position: the k-th
// command of the Stage's clean run selects the message, and that run's output supplies the text
// before it for mendora or the verdict after it for lockscan.
const std::string kUnknownRisk =
    "This eMMC's health report could not be read completely; its PWP Risk is unknown.\n\n";
// Compared whole with lockscan's clean output in expected_lockscan, so this text and kNoRisk must
// match the program byte for byte, trailing blank line included; otherwise the verdict is not
// replaced.
const std::string kAtRisk = "This eMMC is at risk of Forced Read Only Mode.\n"
                            "Please execute Mendora to fix this issue.\n\n";
const std::string kNoRisk = "This eMMC doesn't present PWP Risk.\n\n";
const std::string kIncomplete = "The FFU repair process has not been executed correctly, please "
                                "execute the Mendora again.\n\n";

std::string format(const char *fmt, uint32_t a, uint32_t b = 0)
{
    char line[160];
    std::snprintf(line, sizeof line, fmt, a, b);
    return line;
}

std::string log_line(const Command &c)
{
    char line[160];
    std::snprintf(line, sizeof line,
                  "DARE eMMC : CMD%u Arg:0x%08x Rsp0:0x%08x Rsp1:0x%08x Rsp2:0x%08x Rsp3:0x%08x\n",
                  c.opcode, c.arg, kFailResponse[0], kFailResponse[1], kFailResponse[2],
                  kFailResponse[3]);
    return line;
}

const std::string kExtCsdError = format("ioctl: MMC_SEND_EXT_CSD error : %d\n", kFailResult);

// The mendora step that sends `c`, and the lines its failure prints.
struct StepFailure {
    int step;
    std::string lines;
};

// Needs k from 2 up to the number of mendora commands; expected_mendora deals with k == 1 before
// calling, and the index is not checked here.
StepFailure mendora_failure(const Stage &stage, size_t k)
{
    const auto &cmds = stage.mendora.commands;
    const Command &c = cmds[k - 1];
    const int ffu_step = stage.name == "shipped" ? 2 : 4;
    const uint32_t r = static_cast<uint32_t>(kFailResult);
    switch (c.opcode) {
    case 55:
        return {1, log_line(c)};
    case 56: {
        int half = 1;
        // Counts the CMD56 commands before the k-th: with one earlier CMD56 the message starts
        // with "2. ".
        for (size_t i = 0; i + 1 < k; ++i)
            half += cmds[i].opcode == 56;
        return {1, log_line(c) + format("%u. ioctl: Host send CMD56 to eMMC fail : %d\n", half, r)};
    }
    case 23:
        return {ffu_step, format("ioctl: SET_BLOCK_COUNT  fail : %d\n", r)};
    case 25:
        return {ffu_step, log_line(c) + "ioctl:MMC_WRITE_MULTIPLE_BLOCK fail\n"};
    case 13:
        return {ffu_step, log_line(c) + format("ioctl: MMC_SEND_STATUS = 0x00 fail : %d\n", r)};
    case 8:
        // The same opcode belongs to different steps, so the stage decides: at interim the read is
        // part of step 3, elsewhere it is the check in the FFU step.
        if (stage.name == "interim")
            return {3, kExtCsdError + "ioctl: Set POWERED_ON fail\n"};
        return {ffu_step, kExtCsdError + "Check EXT_CSD Fail, ret=1\n"};
    case 6:
        switch (c.arg) {
        case 0x71383D42u:
        case 0x00293E1Bu:
            return {1, log_line(c) + format("ioctl: Host send CMD6(0x%08x) to set parameter fail "
                                            ": %d\n",
                                            c.arg, r)};
        // The message's index and value sit in the middle bytes of the argument: in 0x031E0100,
        // 0x1E is 30 and the next byte is the value 0x01.
        case 0x031E0100u:
            return {ffu_step,
                    log_line(c) +
                        format("ioctl: MMC_SWITCH MODE_CONFIG[30] = 0x01 fail : %d\n", r)};
        case 0x031E0000u:
            return {ffu_step,
                    log_line(c) +
                        format("ioctl: MMC_SWITCH MODE_CONFIG[30] = 0x00 fail : %d\n", r)};
        case 0x03220100u:
        case 0x03220300u:
            return {3, log_line(c) +
                           format("ioctl: Host send CMD6 to set POWER_OFF_NOTIFICATION fail : %d\n",
                                  r)};
        }
        // An unlisted CMD6 argument leaves both switches and reaches the throw, so a new command
        // in mendora stops the test instead of being given a wrong expectation.
        break;
    }
    throw std::logic_error("mendora sent a command the pattern does not know: CMD" +
                           std::to_string(c.opcode));
}

std::string expected_mendora(const Stage &stage, size_t k)
{
    if (k == 1) // the driver's own EXT_CSD read: no stage starts
        return kExtCsdError + "dare_emmc_read_extcsd Fail\n";
    StepFailure f = mendora_failure(stage, k);
    const std::string prompt = "MENDORA: Executing step " + std::to_string(f.step) + " ... ";
    const std::string &clean = stage.mendora.out;
    size_t at = clean.find(prompt);
    if (at == std::string::npos)
        throw std::logic_error("the clean run has no prompt for step " + std::to_string(f.step));
    // Keeps the clean output through the first occurrence of the prompt, then puts the failure
    // lines where the clean run went on.
    return clean.substr(0, at + prompt.size()) + f.lines + "FAIL\n";
}

std::string expected_lockscan(const Stage &stage, size_t k)
{
    const Command &c = stage.lockscan.commands[k - 1];
    const std::string &clean = stage.lockscan.out;
    if (c.opcode == 8) // no state to judge: no verdict
        return kExtCsdError + "dare_emmc_read_extcsd Fail.\n";
    // A health read failed: the risk is unknown, so at status 0 the interim
    // revision's line or the unknown-risk line takes the place of a risk
    // verdict; the other rows do not look at the risk.
    std::string verdict = clean;
    if (clean == kAtRisk || clean == kNoRisk)
        verdict = stage.name == "interim" ? kIncomplete : kUnknownRisk;
    return log_line(c) +
           format("dare_emmc_health_command error : %d, arg : 0x%08X\n",
                  static_cast<uint32_t>(kFailResult), c.arg) +
           verdict;
}

} // namespace

// For k = 3 this gives "--at 3 --fail --ret -1 --rsp 0x80000900,0x11111111,0x22222222,0x33333333".
std::string fail_at(size_t k)
{
    char spec[160];
    std::snprintf(spec, sizeof spec, "--at %zu --fail --ret %d --rsp 0x%x,0x%x,0x%x,0x%x", k,
                  kFailResult, kFailResponse[0], kFailResponse[1], kFailResponse[2],
                  kFailResponse[3]);
    return spec;
}

std::string expected_output(const Stage &stage, Program program, size_t k)
{
    return program == Program::Mendora ? expected_mendora(stage, k) : expected_lockscan(stage, k);
}

} // namespace reliability
