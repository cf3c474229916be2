// SPDX-License-Identifier: MIT
// The test firmware images a virtual device accepts: their file names per
// capacity class, their deterministic contents and their SHA-256 digests.
#ifndef SIM_FIRMWARE_H
#define SIM_FIRMWARE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/device_state.h"

namespace emmcsim
{

enum class ImageKind { Interim, Final };

constexpr uint32_t kDefaultImageSize = 5000; // not a multiple of 512: a short last chunk

// "FW_4G_00_FFU_v2u70r082744a7d8.bin" and friends; class is "4G" or "8G".
std::string image_name(ImageKind kind, const std::string &capacity_class);

// Pseudo-random bytes from a fixed seed per kind and class, identical on
// every host.
std::vector<uint8_t> image_contents(ImageKind kind, const std::string &capacity_class,
                                    uint32_t size);

std::array<uint8_t, 32> sha256(const uint8_t *data, size_t len);

// The first eight hex digits of the SHA-256, as the trace shows data.
std::string short_digest(const uint8_t *data, size_t len);

FirmwareSlot slot_for(const std::vector<uint8_t> &image);

} // namespace emmcsim

#endif
