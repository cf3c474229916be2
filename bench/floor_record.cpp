// SPDX-License-Identifier: MIT
// floor_record: turns an emmcsim trace of a mendora run into the recording
// that mendora_floor replays. Every traced command becomes a record (the
// same records stored once); the data of the FFU writes comes from the
// image in order, any other write sends zeros (the vendor sequence's
// blocks) and every read lands in one scratch block. The image is read only
// to check that the trace writes no more than it holds. The trace of a
// replay shows whether that was exact.
//
// Usage: floor_record TRACE IMAGE RECORDING
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/floor_recording.h"

namespace
{

// The opcode whose writes take their data from the image; data_of gives any other write zeros.
constexpr uint32_t kWriteMultipleBlock = 25;

uint64_t image_size(const std::string &path)
{
    // Opening at the end makes tellg give the size without reading the content.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return static_cast<uint64_t>(in.tellg());
}

// "CMD25 arg=0xffffffff flags=0xb5 write=1 ..." as field name -> text.
std::map<std::string, std::string> trace_fields(const std::string &line)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    std::string word;
    words >> word;
    // Drops the "CMD" prefix, which main has checked: "CMD25" gives "25".
    fields["opcode"] = word.substr(3);
    while (words >> word) {
        auto eq = word.find('=');
        if (eq != std::string::npos)
            fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return fields;
}

uint64_t number(const std::string &text)
{
    // Base 0 takes the base from the prefix: "0xb5" is 181 and "25" is 25. Text that starts with
    // no number throws, which ends the run in main.
    return std::stoull(text, nullptr, 0);
}

// "a/b" -> {a, b}
std::pair<uint64_t, uint64_t> pair_of(const std::string &text)
{
    auto slash = text.find('/');
    // Without a slash, npos + 1 wraps to 0 and both halves are the whole text: "5" gives {5, 5}.
    return {number(text.substr(0, slash)), number(text.substr(slash + 1))};
}

// Collects the whole recording in memory: add is called once per trace line, in trace order,
// because image data is handed out in that order, and write once after the last line.
class Recording
{
  public:
    explicit Recording(uint64_t image_size) : image_left_(image_size) {}

    void add(const std::string &line)
    {
        auto f = trace_fields(line);
        // Zeroed because index_of compares whole records byte by byte; a field the trace does not
        // give, such as the response, must not make equal commands differ.
        mmc_ioc_cmd cmd{};
        cmd.opcode = static_cast<uint32_t>(number(f.at("opcode")));
        cmd.arg = static_cast<uint32_t>(number(f.at("arg")));
        cmd.flags = static_cast<uint32_t>(number(f.at("flags")));
        cmd.write_flag = static_cast<int>(std::stoi(f.at("write")));
        cmd.is_acmd = static_cast<int>(std::stoi(f.at("acmd")));
        cmd.blksz = static_cast<uint32_t>(number(f.at("blksz")));
        cmd.blocks = static_cast<uint32_t>(number(f.at("blocks")));
        auto sleep = pair_of(f.at("sleep"));
        cmd.postsleep_min_us = static_cast<uint32_t>(sleep.first);
        cmd.postsleep_max_us = static_cast<uint32_t>(sleep.second);
        auto timeout = pair_of(f.at("timeout"));
        cmd.data_timeout_ns = static_cast<uint32_t>(timeout.first);
        cmd.cmd_timeout_ms = static_cast<uint32_t>(timeout.second);
        cmd.__pad = static_cast<uint32_t>(number(f.at("pad")));
        // Holds a floor_data value, not an address. It must be set before index_of runs, so that
        // commands differing only in their data source get separate records.
        cmd.data_ptr = f.at("data") == "-" ? FLOOR_NO_DATA : data_of(cmd);
        commands_.push_back(index_of(cmd));
    }

    void write(const std::string &path) const
    {
        // The replay reads the parts in this same order: header, records, then one index byte per
        // command.
        floor_header header{};
        std::memcpy(header.magic, FLOOR_MAGIC, sizeof(header.magic));
        header.records = static_cast<uint32_t>(records_.size());
        header.commands = static_cast<uint32_t>(commands_.size());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(&header), sizeof(header));
        out.write(reinterpret_cast<const char *>(records_.data()),
                  static_cast<std::streamsize>(records_.size() * sizeof(mmc_ioc_cmd)));
        out.write(reinterpret_cast<const char *>(commands_.data()),
                  static_cast<std::streamsize>(commands_.size()));
        if (!out)
            throw std::runtime_error("cannot write " + path);
    }

  private:
    // Chooses the data source and, for image writes, uses up the image. With 1300 bytes, two
    // 512-byte writes leave 276, and a third one throws.
    uint64_t data_of(const mmc_ioc_cmd &cmd)
    {
        // Widened before multiplying, so that a large product cannot wrap in 32 bits and pass the
        // limit below.
        uint64_t len = static_cast<uint64_t>(cmd.blksz) * cmd.blocks;
        if (len > FLOOR_MAX_DATA)
            throw std::runtime_error("a command carries more than " +
                                     std::to_string(FLOOR_MAX_DATA) + " bytes");
        if (!cmd.write_flag)
            return FLOOR_READ_DATA;
        if (cmd.opcode != kWriteMultipleBlock)
            return FLOOR_ZERO_DATA;
        // Compared before subtracting, as the unsigned count would otherwise wrap around to a huge
        // remainder.
        if (len > image_left_)
            throw std::runtime_error("the trace writes more than the image holds");
        image_left_ -= len;
        return FLOOR_IMAGE_DATA;
    }

    // Returns the position of an equal stored record, or appends a new one: commands X, Y, Y are
    // stored as indexes 0, 1, 1.
    uint8_t index_of(const mmc_ioc_cmd &cmd)
    {
        for (size_t i = 0; i < records_.size(); ++i)
            if (std::memcmp(&records_[i], &cmd, sizeof(cmd)) == 0)
                return static_cast<uint8_t>(i);
        // Tested after the search, so a full table still accepts repeats. With 256 records the
        // last index is 255, the largest a uint8_t holds.
        if (records_.size() == FLOOR_MAX_RECORDS)
            throw std::runtime_error("more than " + std::to_string(FLOOR_MAX_RECORDS) +
                                     " distinct commands");
        records_.push_back(cmd);
        return static_cast<uint8_t>(records_.size() - 1);
    }

    // Image bytes not yet taken by earlier writes.
    uint64_t image_left_;
    std::vector<mmc_ioc_cmd> records_;
    // One index into records_ per traced command, in trace order.
    std::vector<uint8_t> commands_;
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::cerr << "usage: floor_record TRACE IMAGE RECORDING\n";
        return 2;
    }
    try {
        std::ifstream trace(argv[1]);
        if (!trace)
            throw std::runtime_error(std::string("cannot read ") + argv[1]);
        Recording recording(image_size(argv[2]));
        std::string line;
        while (std::getline(trace, line)) {
            // Any other line, even an empty one, stops the run before write is called, so an
            // existing RECORDING stays untouched.
            if (line.rfind("CMD", 0) == 0)
                recording.add(line);
            else
                throw std::runtime_error("cannot replay the trace line: " + line);
        }
        recording.write(argv[3]);
    } catch (const std::exception &e) {
        std::cerr << "floor_record: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
