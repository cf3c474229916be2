// SPDX-License-Identifier: MIT
#include "sim/download.h"

#include <algorithm>
#include <array>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

namespace emmcsim
{
namespace
{

// Polynomial hash modulo the largest prime below 2^32: products of two
// residues fit in 64 bits on every host. A chance agreement costs one
// SHA-256 of the tail, never a wrong answer.
constexpr uint64_t kPrime = 4294967291u;
constexpr uint64_t kBase = 1000003u;

uint64_t power(uint64_t base, uint64_t exponent)
{
    uint64_t result = 1;
    for (base %= kPrime; exponent > 0; exponent >>= 1, base = base * base % kPrime)
        if (exponent & 1)
            result = result * base % kPrime;
    return result;
}

// Moves the window of the last `size` bytes of a download of `old_len`
// bytes over `len` new ones. `leaving` holds the old download's bytes that
// drop out of the window: positions max(0, old_len - size) on.
uint32_t slide(uint32_t hash, uint32_t size, uint64_t old_len, const uint8_t *data, size_t len,
               const std::vector<uint8_t> &leaving)
{
    const uint64_t drop = power(kBase, size);
    const uint64_t first_leaving = old_len > size ? old_len - size : 0;
    uint64_t h = hash;
    for (size_t i = 0; i < len; ++i) {
        const uint64_t pos = old_len + i;
        h = (h * kBase + data[i]) % kPrime;
        if (pos < size)
            continue;
        const uint64_t out = pos - size; // the byte that leaves the window
        const uint8_t byte = out < old_len ? leaving[out - first_leaving] : data[out - old_len];
        h = (h + kPrime - byte * drop % kPrime) % kPrime;
    }
    return static_cast<uint32_t>(h);
}

// The SHA-256 of `len` download bytes from `from` on, read straight from
// the state file in small blocks, so that the shim's memory stays flat
// whatever the image size.
std::array<uint8_t, 32> download_sha256(const StateFile &file, uint32_t from, uint32_t len)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    std::array<uint8_t, 64 * 1024> block;
    for (const uint32_t end = from + len; from < end;) {
        size_t n = std::min<size_t>(block.size(), end - from);
        file.read_download(from, block.data(), n);
        if (EVP_DigestUpdate(ctx.get(), block.data(), n) != 1)
            throw std::runtime_error("SHA-256 failed");
        from += static_cast<uint32_t>(n);
    }
    std::array<uint8_t, 32> digest{};
    unsigned int out_len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &out_len) != 1)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

const FirmwareSlot &slot(const DeviceState &st, ImageSlot which)
{
    return which == ImageSlot::Interim ? st.interim : st.final;
}

} // namespace

uint32_t rolling_hash(const uint8_t *data, size_t len)
{
    uint64_t h = 0;
    for (size_t i = 0; i < len; ++i)
        h = (h * kBase + data[i]) % kPrime;
    return static_cast<uint32_t>(h);
}

void append_to_download(StateFile &file, DeviceState &st, const uint8_t *data, size_t len)
{
    for (ImageSlot which : {ImageSlot::Interim, ImageSlot::Final}) {
        const uint32_t size = slot(st, which).size;
        if (size == 0)
            continue;
        // The old bytes that leave the window, read before the append may
        // move the region's contents.
        const uint64_t old_len = st.download_len;
        const uint64_t from = old_len > size ? old_len - size : 0;
        const uint64_t to =
            std::min<uint64_t>(old_len, old_len + len > size ? old_len + len - size : 0);
        std::vector<uint8_t> leaving(to > from ? to - from : 0);
        if (!leaving.empty())
            file.read_download(static_cast<uint32_t>(from), leaving.data(), leaving.size());
        uint32_t &window = st.window[static_cast<size_t>(which)];
        window = slide(window, size, old_len, data, len, leaving);
    }
    file.append_download(st, data, len);
}

void clear_download(DeviceState &st)
{
    st.download_len = 0;
    st.window = {};
}

bool download_ends_with(const StateFile &file, const DeviceState &st, ImageSlot which)
{
    const FirmwareSlot &s = slot(st, which);
    if (s.size == 0 || st.download_len < s.size ||
        st.window[static_cast<size_t>(which)] != s.rolling)
        return false;
    return download_sha256(file, st.download_len - s.size, s.size) == s.sha256;
}

} // namespace emmcsim
