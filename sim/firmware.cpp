// SPDX-License-Identifier: MIT
#include "sim/firmware.h"

#include <cstdio>
#include <openssl/evp.h>
#include <stdexcept>

#include "sim/download.h"

namespace emmcsim
{

// Makes reproducible test firmware and the fingerprints kept for it. Name and bytes both follow
// from the image kind and capacity class, with the size deciding only where the byte stream ends.
// slot_for then reduces finished bytes to size, SHA-256 and rolling hash, and short_digest cuts
// the same SHA-256 down for trace lines.
std::string image_name(ImageKind kind, const std::string &capacity_class)
{
    const char *tail = kind == ImageKind::Interim ? "_00_FFU_v2u70r082744a7d8.bin"
                                                  : "_08_FFU_2revado661396162.bin";
    return "FW_" + capacity_class + tail;
}

std::vector<uint8_t> image_contents(ImageKind kind, const std::string &capacity_class,
                                    uint32_t size)
{
    // splitmix64: tiny, portable and good enough to make images differ.
    uint64_t x = (kind == ImageKind::Interim ? 0x1000 : 0x2000) + (capacity_class == "4G" ? 4 : 8);
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) {
        // One state step serves eight bytes; z is mixed afresh from it for each of them, so bytes
        // 0 to 7 come from one word and byte 9 takes bits 8 to 15 of the next.
        if (i % 8 == 0) {
            x += 0x9E3779B97F4A7C15ull;
        }
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        bytes[i] = static_cast<uint8_t>(z >> (8 * (i % 8)));
    }
    return bytes;
}

std::array<uint8_t, 32> sha256(const uint8_t *data, size_t len)
{
    std::array<uint8_t, 32> digest{};
    unsigned int out_len = 0;
    if (EVP_Digest(data, len, digest.data(), &out_len, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

std::string short_digest(const uint8_t *data, size_t len)
{
    auto d = sha256(data, len);
    // Four bytes give eight digits plus the terminating zero.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", d[0], d[1], d[2], d[3]);
    return hex;
}

FirmwareSlot slot_for(const std::vector<uint8_t> &image)
{
    FirmwareSlot slot;
    slot.size = static_cast<uint32_t>(image.size());
    slot.sha256 = sha256(image.data(), image.size());
    slot.rolling = rolling_hash(image.data(), image.size());
    return slot;
}

} // namespace emmcsim
