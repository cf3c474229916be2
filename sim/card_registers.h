// SPDX-License-Identifier: MIT
// The virtual eMMC's own registers, as the card defines them: EXT_CSD byte
// indexes (JEDEC numbering) and values, the vendor status byte and the
// firmware revisions it can run. Written from the device's side, apart
// from the programs' view in common/, so that the model stays a check on
// the programs and not a copy of them.
#ifndef SIM_CARD_REGISTERS_H
#define SIM_CARD_REGISTERS_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace emmcsim::card
{

constexpr size_t kExtCsdSize = 512;

// EXT_CSD byte indexes.
constexpr unsigned kModeConfig = 30;           // 1: FFU mode
constexpr unsigned kPowerOffNotification = 34; // written by hosts
constexpr unsigned kFwConfig = 169;            // bit 0: updates disabled for good
constexpr unsigned kExtCsdRev = 192;
constexpr unsigned kSecCount = 212; // four bytes, least significant first
constexpr unsigned kFirmwareVersion = 254;
constexpr size_t kFirmwareVersionLen = 8;
constexpr unsigned kSupportedModes = 493; // bit 0: FFU supported
constexpr unsigned kPatchStatus = 506;    // the vendor's status byte (a reserved range)

constexpr uint8_t kFfuSupported = 0x01;
constexpr uint8_t kUpdateDisabled = 0x01;
constexpr uint8_t kPoweredOn = 1; // POWER_OFF_NOTIFICATION values
constexpr uint8_t kPowerOffLong = 3;
constexpr uint8_t kPowerOffMax = 4;

// The status byte as the interim firmware keeps it.
constexpr uint8_t kStatusPending = 0; // the power-off patch has not run
constexpr uint8_t kStatusFailed = 2;  // the vendor sequence was incomplete
// The interim firmware reports a done patch as 1 or as 3, by variant.
constexpr bool status_is_patched(uint8_t status)
{
    return status == 1 || status == 3;
}

// FIRMWARE_VERSION bytes of the three firmwares, in index order.
using FirmwareVersion = std::array<uint8_t, kFirmwareVersionLen>;
constexpr FirmwareVersion kBlankFirmware{};
constexpr FirmwareVersion kInterimFirmware{0xFF, 0xFF, 0x05, 0x08, 0x22, 0x00, 0x07, 0x20};
constexpr FirmwareVersion kFinalFirmware{0xFF, 0xFF, 0x24, 0x11, 0x21, 0x08, 0x06, 0x20};

// SEC_COUNT of the card shipped as the 4G part (3.6 GiB) and as the 8G part.
constexpr uint32_t kSectors4G = 0x00748000u;
constexpr uint32_t kSectors8G = 0x00E90000u;

} // namespace emmcsim::card

#endif
