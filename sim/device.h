// SPDX-License-Identifier: MIT
// The rules of the virtual eMMC: how the card answers one command in its
// current state and what the command changes. Driver-level checks, faults
// and the trace live in the host layer around it (host.h).
#ifndef SIM_DEVICE_H
#define SIM_DEVICE_H

#include <array>
#include <cstdint>
#include <linux/ioctl.h> // must precede linux/mmc/ioctl.h
#include <linux/mmc/ioctl.h>
#include <string>

#include "sim/device_state.h"
#include "sim/state_file.h"

namespace emmcsim
{

// R1 card status bits (JEDEC).
constexpr uint32_t kR1AddressOutOfRange = 1u << 31;
constexpr uint32_t kR1IllegalCommand = 1u << 22;
constexpr uint32_t kR1SwitchError = 1u << 7;
constexpr uint32_t kR1AppCmd = 1u << 5;
constexpr uint32_t kR1ReadyForData = 1u << 8;
constexpr uint32_t kR1StateTran = 4u << 9;
constexpr uint32_t kR1StatePrg = 7u << 9;
constexpr uint32_t kR1Transfer = kR1StateTran | kR1ReadyForData; // 0x900
constexpr uint32_t kR1Busy = kR1StatePrg;                        // 0xE00

constexpr uint32_t kStopTransmission = 12; // CMD12
constexpr uint32_t kFfuArg = 0xFFFFFFFFu;
constexpr int kNumOfFwSecProg = 302; // EXT_CSD NUM_OF_FW_SEC_PROG [302..305]
constexpr uint32_t kVendorParamA = 0x71383D42u;
constexpr uint32_t kVendorParamB = 0x00293E1Bu;

struct Answer {
    int ret = 0; // 0, or -1 with `err`
    int err = 0;
    std::array<uint32_t, 4> rsp{};
};

// Puts `state` into the as-shipped condition for "4G" or "8G".
void ship(DeviceState &state, const std::string &capacity_class);

enum class Revision { Blank, Interim, Final, Other };
Revision revision(const DeviceState &state);
const char *revision_name(Revision rev);
void set_revision(DeviceState &state, Revision rev);

class Device
{
  public:
    Device(DeviceState &state, StateFile &file) : st_(state), file_(file) {}

    // Answers one command. `data` points at blksz x blocks reachable bytes,
    // or is null when the record carries no buffer; a read fills it.
    Answer execute(const mmc_ioc_cmd &cmd, uint8_t *data);

    // The R1 a write command gets before its data phase: whether the card
    // takes the data (a host that streams data, such as `serve`, needs it
    // before the data arrives and calls execute() with all of it later).
    uint32_t accept_write(const mmc_ioc_cmd &cmd);

    // Power off and on: volatile state reset, a pending install applied.
    void power_cycle();
    // A reset with the supply kept (a warm reboot: the host's CMD0 and a
    // new initialisation): the same volatile state reset, but an install
    // that waits for a power cycle (activation power-cycle) stays pending.
    void reset_keeping_supply();

  private:
    Answer answer(const mmc_ioc_cmd &cmd, uint8_t *data);
    Answer switch_cmd(uint32_t arg);
    Answer vendor_param(uint32_t arg);
    Answer gen_cmd(const mmc_ioc_cmd &cmd, uint8_t *data);
    Answer write_multiple(const mmc_ioc_cmd &cmd, const uint8_t *data);
    Answer send_status(uint32_t arg);
    void leave_ffu();
    void note_sectors_programmed();
    void apply(Install install);

    DeviceState &st_;
    StateFile &file_;
};

} // namespace emmcsim

#endif
