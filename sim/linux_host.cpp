// SPDX-License-Identifier: MIT
#include "sim/linux_host.h"

#include <cstdio>

#include "common/mmc_flags.h"
#include "sim/card_registers.h"

namespace emmcsim
{
namespace
{

struct HostCommand {
    std::string line;
    Answer answer;
};

// One command the host sends on its own; the card answers as to any other.
HostCommand send(Device &device, uint32_t opcode, uint32_t arg, uint32_t flags)
{
    mmc_ioc_cmd cmd{};
    cmd.opcode = opcode;
    cmd.arg = arg;
    cmd.flags = flags;
    HostCommand c{"", device.execute(cmd, nullptr)};
    char line[80];
    if (c.answer.ret == 0)
        std::snprintf(line, sizeof line, "host CMD%u arg=0x%08x rsp0=0x%08x\n", opcode, arg,
                      c.answer.rsp[0]);
    else
        std::snprintf(line, sizeof line, "host CMD%u arg=0x%08x no response\n", opcode, arg);
    c.line = line;
    return c;
}

} // namespace

FollowUp linux_612_sdhci_follow_up(Device &device, mmc_ioc_cmd &cmd, bool after_cmd23)
{
    const bool data_write = cmd.write_flag != 0 && cmd.data_ptr != 0 &&
                            static_cast<uint64_t>(cmd.blksz) * cmd.blocks > 0;
    FollowUp follow_up;
    // The controller ends an open-ended multiple-block write itself
    // (sdhci_auto_cmd12, drivers/mmc/host/sdhci.c:1392-1397: no sbc in the
    // request). A card that leaves it unanswered raises the Auto CMD error,
    // which sdhci_cmd_irq treats as a data time-out (sdhci.c:3249-3261);
    // the block driver returns that data error before its status poll
    // (drivers/mmc/core/block.c:635-639).
    if (cmd.opcode == MMC_WRITE_MULTIPLE_BLOCK && data_write && !after_cmd23) {
        HostCommand stop = send(device, kStopTransmission, 0, MMC_FLAGS_AC_R1B);
        follow_up.lines += stop.line;
        if (stop.answer.ret != 0) {
            follow_up.failed = true;
            return follow_up;
        }
    }
    // The block driver waits for the card with CMD13 and hands user space
    // that status instead of the command's own.
    if ((cmd.flags & MMC_RSP_BUSY) || data_write) {
        HostCommand status = send(device, MMC_SEND_STATUS, MMC_RCA1_ARG, MMC_FLAGS_AC_R1);
        follow_up.lines += status.line;
        if (status.answer.ret == 0)
            cmd.response[0] = status.answer.rsp[0];
    }
    return follow_up;
}

// The line numbers are those of Debian's linux 6.12.95 source.
namespace
{

// Write byte 34, command set EXT_CSD_CMD_SET_NORMAL (1) in the low byte, as
// mmc_switch builds the argument (mmc_ops.c, __mmc_switch).
constexpr uint32_t kPowerOffNotificationSwitch = 0x03000001 | card::kPowerOffNotification << 16;

// Linux enables the notification only on cards of EXT_CSD_REV 6 or later
// (mmc_init_card, drivers/mmc/core/mmc.c:1782), and only then notifies.
bool notifies(const DeviceState &st)
{
    return st.ext_csd[card::kExtCsdRev] >= 6;
}

} // namespace

std::string linux_612_shutdown(Device &device, const DeviceState &st)
{
    if (!notifies(st))
        return "";
    // mmc_shutdown -> _mmc_suspend(host, false) (mmc.c:2195), whose notify
    // type is EXT_CSD_POWER_OFF_LONG when not suspending (mmc.c:2112); the
    // switch goes without a status poll (mmc.c:2024-2026, send_status false).
    return send(device, MMC_SWITCH, kPowerOffNotificationSwitch | card::kPowerOffLong << 8,
                MMC_FLAGS_AC_R1B)
        .line;
}

std::string linux_612_card_init(Device &device, const DeviceState &st)
{
    if (!notifies(st))
        return "";
    // mmc_init_card: mmc_switch(..., EXT_CSD_POWER_OFF_NOTIFICATION,
    // EXT_CSD_POWER_ON, ...) (mmc.c:1783-1786), which asks for the status
    // afterwards (send_status true, mmc_ops.c:663-664 and 649-650).
    std::string lines = send(device, MMC_SWITCH,
                             kPowerOffNotificationSwitch | card::kPoweredOn << 8, MMC_FLAGS_AC_R1B)
                            .line;
    return lines + send(device, MMC_SEND_STATUS, MMC_RCA1_ARG, MMC_FLAGS_AC_R1).line;
}

std::string power_cycle_behind_host(Device &device, const DeviceState &st, PowerCycleKind kind,
                                    const std::string &note)
{
    const bool kernel = st.host == HostMode::Linux612Sdhci;
    std::string lines;
    // The kernel shuts the card down the same way before a reboot and a
    // power-off (device_shutdown() in both, kernel/reboot.c:96 and 296);
    // whether its supply then drops is the board's: an always-on regulator
    // stays on (drivers/regulator/core.c:3033-3034), and the next start
    // resets the card with CMD0 (mmc_go_idle, core.c:2078).
    if (kernel && kind != PowerCycleKind::PowerLoss)
        lines += linux_612_shutdown(device, st);
    if (kind == PowerCycleKind::WarmReboot)
        device.reset_keeping_supply();
    else
        device.power_cycle();
    lines += note;
    if (kernel)
        lines += linux_612_card_init(device, st);
    return lines;
}

} // namespace emmcsim
