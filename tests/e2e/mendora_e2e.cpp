// SPDX-License-Identifier: MIT
#include "tests/e2e/mendora_e2e.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <openssl/sha.h>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace mendora_e2e
{

namespace fs = std::filesystem;

// Ends in a space and no newline, because the step's result follows on the same line, as the OK
// that opens kStep4Done does.
std::string prompt(int step)
{
    return "MENDORA: Executing step " + std::to_string(step) + " ... ";
}

Lines trace(const e2e::VirtualModule &module)
{
    static const std::regex response(" rsp0=0x[0-9a-f]{8}$");
    // Matches on write=0 so that writes keep their digest and tests can still compare what was
    // sent. The byte count stays: data=512:0a1b2c3d becomes data=512:*.
    static const std::regex read_digest("( write=0 .* data=[0-9]+):[0-9a-f]+");
    Lines lines;
    std::istringstream text(module.trace());
    for (std::string line; std::getline(text, line);)
        lines.push_back(
            std::regex_replace(std::regex_replace(line, response, ""), read_digest, "$1:*"));
    return lines;
}

Lines command_lines(const e2e::VirtualModule &module)
{
    Lines out;
    // Goes through trace(), so these lines are already reduced; rfind with position 0 tests only
    // for a leading CMD.
    for (const std::string &line : trace(module))
        if (line.rfind("CMD", 0) == 0)
            out.push_back(line);
    return out;
}

// Tests compare whole lines, so field order and spacing must match the module's trace exactly. The
// closing ret=0 is also what failed() looks for.
static std::string line(unsigned opcode, uint32_t arg, unsigned flags, int write, unsigned blksz,
                        unsigned blocks, const std::string &data)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "CMD%u arg=0x%08x flags=0x%02x write=%d acmd=0 blksz=%u blocks=%u sleep=0/0 "
                  "timeout=0/0 pad=0 data=%s ret=0",
                  opcode, arg, flags, write, blksz, blocks, data.c_str());
    return text;
}

std::string command(unsigned opcode, uint32_t arg, unsigned flags)
{
    return line(opcode, arg, flags, 0, 0, 0, "-");
}

// The data counts as one block of its full size, so a short last chunk gets a smaller blksz. Only
// the first four digest bytes go into the line.
std::string write_command(unsigned opcode, uint32_t arg, const Bytes &data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(data.data(), data.size(), digest);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    return line(opcode, arg, 0xb5, 1, static_cast<unsigned>(data.size()), 1,
                std::to_string(data.size()) + ":" + hex);
}

// The star is the one trace() puts in place of a read's digest.
std::string ext_csd_read()
{
    return line(8, 0, 0xb5, 0, 512, 1, "512:*");
}

Lines vendor_sequence()
{
    const Bytes zeros(512, 0);
    return {command(55, 0x00010000, 0x95),   command(6, 0x71383D42, 0x1d),
            write_command(56, 0x1C2, zeros), command(55, 0x00010000, 0x95),
            command(6, 0x00293E1B, 0x1d),    write_command(56, 0x1C2, zeros)};
}

Lines ffu_chunk(const Bytes &chunk, int polls)
{
    // The two CMD6 arguments differ only in the value byte, 1 before the write and 0 after it, so
    // each chunk switches the mode on and off again.
    Lines lines = {command(6, 0x031E0100, 0x1d), command(23, 1, 0x95),
                   write_command(25, 0xFFFFFFFF, chunk)};
    // polls becomes an unsigned count, so it must not be negative; 0 adds no CMD13.
    lines.insert(lines.end(), polls, command(13, 0x00010000, 0x15));
    lines.push_back(command(6, 0x031E0000, 0x1d));
    return lines;
}

Lines ffu_download(const Bytes &image)
{
    Lines lines;
    // The last chunk is not padded: 1100 bytes give chunks of 512, 512 and 76. An empty image
    // gives no lines.
    for (size_t offset = 0; offset < image.size(); offset += 512) {
        size_t end = std::min(image.size(), offset + 512);
        Lines chunk = ffu_chunk(Bytes(image.begin() + offset, image.begin() + end));
        lines.insert(lines.end(), chunk.begin(), chunk.end());
    }
    return lines;
}

std::string failed(std::string line, int ret, bool filled)
{
    // The line must still carry ret=0; without it rfind returns npos and replace throws.
    line.replace(line.rfind(" ret=0"), std::string::npos, " ret=" + std::to_string(ret));
    if (filled)
        return line;
    // Only reads carry the star, so writes and commands without data pass through unchanged.
    static const std::regex read_digest("( write=0 .* data=[0-9]+):\\*");
    return std::regex_replace(line, read_digest, "$1:untouched");
}

Lines concat(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const Lines &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes pattern(size_t size, unsigned seed)
{
    Bytes bytes(size);
    // A xorshift generator stays at zero once its state is zero, so a seed equal to this constant
    // would yield only zero bytes.
    uint32_t x = 2463534242u ^ seed;
    for (auto &b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

void write_file(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too, since the stream then stays in a failed state.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string directory_of_length(const std::string &base, size_t length)
{
    std::string path = base;
    // A new component needs at least a slash and one character.
    if (path.size() + 2 > length)
        throw std::invalid_argument("base directory too long for " + std::to_string(length));
    while (path.size() < length) {
        // Each component stays within NAME_MAX; a lone last character is
        // avoided by ending the loop on a component of two or more.
        size_t left = length - path.size() - 1;
        // With 201 left, taking 200 would leave room for just a slash; taking 150 leaves 51, a
        // slash and 50 characters.
        size_t take = left > 200 ? (left - 200 < 2 ? 150 : 200) : left;
        path += "/" + std::string(take, 'd');
    }
    fs::create_directories(path);
    return path;
}

std::string sha256_hex(const Bytes &bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    char hex[2 * SHA256_DIGEST_LENGTH + 1];
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // ends the string.
    for (int i = 0; i < SHA256_DIGEST_LENGTH; i++)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

void write_manifest(const std::string &path,
                    const std::vector<std::pair<std::string, Bytes>> &entries)
{
    std::ofstream out(path);
    for (const auto &[name, bytes] : entries)
        out << sha256_hex(bytes) << "  " << name << "\n";
}

} // namespace mendora_e2e
