// SPDX-License-Identifier: MIT
#include "sim/device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/mmc_flags.h"
#include "sim/card_registers.h"
#include "sim/download.h"
#include "sim/firmware.h"
#include "sim/health.h"

namespace emmcsim
{
namespace
{

constexpr uint8_t kExtCsdRev = 8; // eMMC 5.1

// Bytes a SWITCH may write; any other index is a switch error.
bool writable(unsigned index)
{
    switch (index) {
    case card::kModeConfig:
    case card::kPowerOffNotification:
    case 33:  // CACHE_CTRL
    case 161: // HPI_MGMT
    case 175: // ERASE_GROUP_DEF
    case 179: // PARTITION_CONFIG
    case 183: // BUS_WIDTH
    case 185: // HS_TIMING
        return true;
    default:
        return false;
    }
}

bool ffu_allowed(const DeviceState &st)
{
    return (st.ext_csd[card::kSupportedModes] & card::kFfuSupported) &&
           !(st.ext_csd[card::kFwConfig] & card::kUpdateDisabled);
}

bool in_ffu(const DeviceState &st)
{
    return st.ext_csd[card::kModeConfig] == 1;
}

Answer ok(uint32_t rsp0)
{
    Answer a;
    a.rsp[0] = rsp0;
    return a;
}

// No response from the card, or a data phase that went wrong: the driver
// fails the request and hands back no response words.
Answer fail(int err)
{
    Answer a;
    a.ret = -1;
    a.err = err;
    return a;
}

// What the card forgets when it loses power: a pending application
// command, vendor halves, partial downloads and busy programming.
void forget_volatile_state(DeviceState &st)
{
    st.app_cmd = 0;
    st.vendor_param = 0;
    st.vendor_halves = 0;
    st.pon_armed = 0;
    st.block_count = 0;
    st.busy_remaining = 0;
    st.status_errors = 0;
    clear_download(st);
}

} // namespace

void ship(DeviceState &st, const std::string &capacity_class)
{
    auto &e = st.ext_csd;
    e.fill(0);
    // SEC_COUNT, least significant byte first: 0x00748000 sectors (3.6 GiB)
    // for the 4G class, 0x00E90000 (7.3 GiB) for the 8G class.
    const uint32_t sectors = capacity_class == "4G" ? card::kSectors4G : card::kSectors8G;
    for (int i = 0; i < 4; ++i)
        e[card::kSecCount + i] = static_cast<uint8_t>(sectors >> (8 * i));
    e[card::kSupportedModes] = card::kFfuSupported;
    e[card::kExtCsdRev] = kExtCsdRev;
    e[194] = 2;                               // CSD_STRUCTURE
    e[196] = 0x57;                            // DEVICE_TYPE: HS200/HS400 at 1.8 V, HS52, HS26
    e[160] = 0x07;                            // PARTITIONING_SUPPORT
    e[183] = 2;                               // BUS_WIDTH: 8 bit
    e[185] = 1;                               // HS_TIMING
    e[221] = 0x10;                            // HC_WP_GRP_SIZE
    e[222] = 0x01;                            // REL_WR_SEC_C
    e[224] = 0x01;                            // HC_ERASE_GRP_SIZE
    e[226] = 0x20;                            // BOOT_SIZE_MULT: 4 MiB
    e[228] = 0x07;                            // BOOT_INFO
    e[231] = 0x55;                            // SEC_FEATURE_SUPPORT
    e[247] = 0xFF;                            // POWER_OFF_LONG_TIME
    e[248] = 0x0A;                            // GENERIC_CMD6_TIME
    e[267] = 0x01;                            // PRE_EOL_INFO: normal
    e[268] = 0x01;                            // DEVICE_LIFE_TIME_EST_TYP_A
    e[269] = 0x01;                            // DEVICE_LIFE_TIME_EST_TYP_B
    e[487] = e[488] = e[489] = e[490] = 0xFF; // FFU_ARG: the FFU address
    e[491] = 0x10;                            // OPERATION_CODE_TIMEOUT
    e[492] = 0x00;                            // FFU_FEATURES
    e[502] = 0x01;                            // BKOPS_SUPPORT
    e[503] = 0x01;                            // HPI_FEATURES
    e[504] = 0x01;                            // S_CMD_SET
    forget_volatile_state(st);
    st.pending = Install::None;
}

Revision revision(const DeviceState &st)
{
    card::FirmwareVersion version;
    std::copy_n(st.ext_csd.begin() + card::kFirmwareVersion, version.size(), version.begin());
    if (version == card::kBlankFirmware)
        return Revision::Blank;
    if (version == card::kInterimFirmware)
        return Revision::Interim;
    if (version == card::kFinalFirmware)
        return Revision::Final;
    return Revision::Other;
}

const char *revision_name(Revision rev)
{
    switch (rev) {
    case Revision::Blank:
        return "blank";
    case Revision::Interim:
        return "interim";
    case Revision::Final:
        return "final";
    case Revision::Other:
        break;
    }
    return "other";
}

void set_revision(DeviceState &st, Revision rev)
{
    const card::FirmwareVersion &version = rev == Revision::Interim ? card::kInterimFirmware
                                           : rev == Revision::Final ? card::kFinalFirmware
                                                                    : card::kBlankFirmware;
    std::copy(version.begin(), version.end(), st.ext_csd.begin() + card::kFirmwareVersion);
}

// Error bits of an earlier command that could not answer (CMD12 here) go
// out with the next response.
Answer Device::execute(const mmc_ioc_cmd &cmd, uint8_t *data)
{
    Answer a = answer(cmd, data);
    if (a.ret == 0 && st_.status_errors != 0) {
        a.rsp[0] |= st_.status_errors;
        st_.status_errors = 0;
    }
    return a;
}

Answer Device::answer(const mmc_ioc_cmd &cmd, uint8_t *data)
{
    const bool app = st_.app_cmd != 0;
    st_.app_cmd = 0;
    const uint64_t len = static_cast<uint64_t>(cmd.blksz) * cmd.blocks;
    const bool has_data = data != nullptr && len > 0;

    switch (cmd.opcode) {
    case MMC_SEND_EXT_CSD:
        if (cmd.write_flag || !has_data || len != card::kExtCsdSize)
            return fail(EILSEQ);
        std::memcpy(data, st_.ext_csd.data(), card::kExtCsdSize);
        return ok(kR1Transfer);
    case MMC_GEN_CMD:
        return gen_cmd(cmd, has_data ? data : nullptr);
    case MMC_WRITE_MULTIPLE_BLOCK:
        if (!cmd.write_flag || !has_data)
            return fail(EILSEQ);
        return write_multiple(cmd, data);
    default:
        break;
    }

    // Commands without a data phase: a transfer the card never joins times out.
    if (has_data)
        return fail(ETIMEDOUT);
    switch (cmd.opcode) {
    case MMC_SWITCH:
        return app ? vendor_param(cmd.arg) : switch_cmd(cmd.arg);
    case MMC_SEND_STATUS:
        return send_status(cmd.arg);
    case MMC_SET_BLOCK_COUNT:
        st_.block_count = cmd.arg & 0xFFFF;
        return ok(kR1Transfer);
    case kStopTransmission:
        // Every transfer of this card has ended by the time a command
        // arrives, so a CMD12 finds it in the transfer state, for which the
        // device state transition table of JESD84-B51 lists no CMD12: an
        // illegal command, which the card does not answer and reports in
        // the next status (ILLEGAL_COMMAND, bit 22 of the device status).
        // The answering profile takes it as a stop with nothing to stop.
        if (st_.stop_after_write == StopAfterWrite::Answer)
            return ok(kR1Transfer);
        st_.status_errors |= kR1IllegalCommand;
        return fail(ETIMEDOUT);
    case MMC_APP_CMD:
        if ((cmd.arg >> 16) != 1)
            return fail(ETIMEDOUT); // addressed to another card
        st_.app_cmd = 1;
        return ok(kR1Transfer | kR1AppCmd);
    default:
        return fail(ETIMEDOUT); // a command this card does not know
    }
}

Answer Device::switch_cmd(uint32_t arg)
{
    const unsigned access = (arg >> 24) & 3;
    const unsigned index = (arg >> 16) & 0xFF;
    const uint8_t value = static_cast<uint8_t>(arg >> 8);
    if (access == 0) // command set change: nothing to do on this card
        return ok(kR1Transfer);
    if (!writable(index))
        return ok(kR1Transfer | kR1SwitchError);
    uint8_t old = st_.ext_csd[index];
    uint8_t now = access == 3 ? value : access == 1 ? (old | value) : (old & ~value);

    if (index == card::kModeConfig) {
        if (now > 1 || (now == 1 && !ffu_allowed(st_)))
            return ok(kR1Transfer | kR1SwitchError);
        st_.ext_csd[index] = now;
        if (old == 1 && now == 0)
            leave_ffu();
        return ok(kR1Transfer);
    }
    if (index == card::kPowerOffNotification) {
        if (now > 4)
            return ok(kR1Transfer | kR1SwitchError);
        st_.ext_csd[index] = now;
        const bool patchable = revision(st_) == Revision::Interim &&
                               st_.ext_csd[card::kPatchStatus] == card::kStatusPending;
        if (now == card::kPowerOffLong && st_.pon_armed && patchable)
            st_.ext_csd[card::kPatchStatus] = st_.patched_status;
        st_.pon_armed = now == card::kPoweredOn && patchable;
        return ok(kR1Transfer);
    }
    st_.ext_csd[index] = now;
    return ok(kR1Transfer);
}

Answer Device::vendor_param(uint32_t arg)
{
    if (arg != kVendorParamA && arg != kVendorParamB)
        return ok(kR1Transfer | kR1AppCmd | kR1IllegalCommand);
    st_.vendor_param = arg;
    return ok(kR1Transfer | kR1AppCmd);
}

Answer Device::gen_cmd(const mmc_ioc_cmd &cmd, uint8_t *data)
{
    const bool read = cmd.arg & 1;
    if (data == nullptr || (cmd.write_flag != 0) == read ||
        static_cast<uint64_t>(cmd.blksz) * cmd.blocks != 512)
        return fail(EILSEQ);
    if (read) {
        std::vector<uint8_t> page = file_.health_page(st_, cmd.arg & 0xFFFF);
        std::memcpy(data, page.data(), page.size());
        return ok(kR1Transfer);
    }
    if (st_.vendor_param == kVendorParamA)
        st_.vendor_halves |= 1;
    else if (st_.vendor_param == kVendorParamB)
        st_.vendor_halves |= 2;
    st_.vendor_param = 0;
    return ok(kR1Transfer);
}

uint32_t Device::accept_write(const mmc_ioc_cmd &cmd)
{
    uint32_t r1 = kR1Transfer;
    if (cmd.opcode == MMC_WRITE_MULTIPLE_BLOCK && (!in_ffu(st_) || cmd.arg != kFfuArg))
        r1 |= kR1AddressOutOfRange;
    r1 |= st_.status_errors;
    st_.status_errors = 0;
    return r1;
}

Answer Device::write_multiple(const mmc_ioc_cmd &cmd, const uint8_t *data)
{
    st_.block_count = 0;
    if (!in_ffu(st_) || cmd.arg != kFfuArg)
        return ok(kR1Transfer | kR1AddressOutOfRange);
    append_to_download(file_, st_, data, static_cast<size_t>(cmd.blksz) * cmd.blocks);
    st_.download_total += static_cast<uint64_t>(cmd.blksz) * cmd.blocks;
    st_.busy_remaining = st_.busy_polls;
    note_sectors_programmed();
    return ok(kR1Transfer);
}

// NUM_OF_FW_SEC_PROG: the 512-byte sectors of the download so far. Hosts
// such as mmc-utils compare it with the image they sent; it keeps its value
// when a complete image is taken, until the next download grows.
void Device::note_sectors_programmed()
{
    const uint32_t sectors = (st_.download_len + 511) / 512;
    for (int i = 0; i < 4; ++i)
        st_.ext_csd[kNumOfFwSecProg + i] = static_cast<uint8_t>(sectors >> (8 * i));
}

Answer Device::send_status(uint32_t arg)
{
    if ((arg >> 16) != 1)
        return fail(ETIMEDOUT);
    if (st_.busy_remaining > 0) {
        --st_.busy_remaining;
        return ok(kR1Busy);
    }
    return ok(kR1Transfer);
}

void Device::leave_ffu()
{
    Install install = Install::None;
    bool complete = false;
    const Revision rev = revision(st_);
    const uint8_t status = st_.ext_csd[card::kPatchStatus];
    if (download_ends_with(file_, st_, ImageSlot::Interim)) {
        complete = true;
        if (rev == Revision::Blank && status == card::kStatusPending)
            install = st_.vendor_halves == 3 ? Install::Interim : Install::InterimFailed;
    } else if (download_ends_with(file_, st_, ImageSlot::Final)) {
        complete = true;
        if (rev == Revision::Interim && card::status_is_patched(status))
            install = Install::Final;
    }
    if (!complete)
        return; // the rest of the image may come in later chunks
    clear_download(st_);
    if (install == Install::None)
        return; // an image that does not fit the device's state is discarded
    if (st_.activation == Activation::Now)
        apply(install);
    else
        st_.pending = install;
}

void Device::apply(Install install)
{
    switch (install) {
    case Install::None:
        return;
    case Install::Interim:
        set_revision(st_, Revision::Interim);
        st_.ext_csd[card::kPatchStatus] = card::kStatusPending;
        break;
    case Install::InterimFailed:
        st_.ext_csd[card::kPatchStatus] = card::kStatusFailed;
        break;
    case Install::Final:
        set_revision(st_, Revision::Final);
        file_.write_health(health_preset(HealthPreset::NoRisk), st_);
        st_.health_preset = static_cast<uint8_t>(HealthPreset::NoRisk);
        break;
    }
    st_.last_install = install;
}

void Device::power_cycle()
{
    reset_keeping_supply();
    Install pending = st_.pending;
    st_.pending = Install::None;
    apply(pending);
}

void Device::reset_keeping_supply()
{
    st_.ext_csd[card::kModeConfig] = 0;
    st_.ext_csd[card::kPowerOffNotification] = 0;
    forget_volatile_state(st_);
}

} // namespace emmcsim
