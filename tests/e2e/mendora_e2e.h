// SPDX-License-Identifier: MIT
// Shared pieces of the mendora end-to-end tests: the command trace as the
// virtual eMMC records it, reduced to what the program decides, and the
// expected lines of each command sequence the program sends.
#ifndef TESTS_E2E_MENDORA_E2E_H
#define TESTS_E2E_MENDORA_E2E_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/e2e.h"

namespace mendora_e2e
{

using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

inline const std::string kInterim4G = "FW_4G_00_FFU_v2u70r082744a7d8.bin";
inline const std::string kFinal4G = "FW_4G_08_FFU_2revado661396162.bin";

std::string prompt(int step); // "MENDORA: Executing step N ... "
inline const std::string kStep4Done =
    "OK\n\nYour eMMC has been repaired successfully. Your module is ready for use.\n"
    "The module can be safely powered off now.\n";

// The module's trace, one entry per line. The response word is the device's
// answer, not the program's doing, so it is dropped; so is the digest of
// the data a read brought back.
Lines trace(const e2e::VirtualModule &module);
// The same with only the command lines: no sleep or signal notes.
Lines command_lines(const e2e::VirtualModule &module);

// Expected trace lines of successful commands.
std::string command(unsigned opcode, uint32_t arg, unsigned flags);
std::string write_command(unsigned opcode, uint32_t arg, const Bytes &data);
std::string ext_csd_read();
Lines vendor_sequence();
// One FFU chunk with `polls` status polls.
Lines ffu_chunk(const Bytes &chunk, int polls = 1);
// Every chunk of an image, one status poll each.
Lines ffu_download(const Bytes &image);

// The line of a command that failed with `ret`. A failed read leaves its
// buffer untouched unless the fault `filled` it all the same.
std::string failed(std::string line, int ret, bool filled = false);

Lines concat(std::initializer_list<Lines> parts);

// Deterministic test content of `size` bytes.
Bytes pattern(size_t size, unsigned seed = 1);
void write_file(const std::string &path, const Bytes &bytes);

// SHA-256 of bytes as 64 lower-case hex digits.
std::string sha256_hex(const Bytes &bytes);
// Writes a SHA256SUMS file at path as sha256sum writes it: one line per
// (file name, content).
void write_manifest(const std::string &path,
                    const std::vector<std::pair<std::string, Bytes>> &entries);

// Creates directories below `base` so that the returned path is exactly
// `length` characters long.
std::string directory_of_length(const std::string &base, size_t length);

} // namespace mendora_e2e

#endif
