// SPDX-License-Identifier: MIT
// floor_record: turns an emmcsim trace of a mendora run into the recording
// that mendora_floor replays. Every traced command becomes the same record;
// the data of the FFU writes comes from the image file in order, any other
// write sends zeros (the vendor sequence's blocks) and every read gets the
// same scratch block. The trace of a replay shows whether that was exact.
//
// Usage: floor_record TRACE IMAGE RECORDING
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "floor_recording.h"

namespace
{

constexpr uint32_t kWriteMultipleBlock = 25;

std::vector<unsigned char> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "CMD25 arg=0xffffffff flags=0xb5 write=1 ..." as field name -> text.
std::map<std::string, std::string> trace_fields(const std::string &line)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    std::string word;
    words >> word;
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
    return std::stoull(text, nullptr, 0);
}

// "a/b" -> {a, b}
std::pair<uint64_t, uint64_t> pair_of(const std::string &text)
{
    auto slash = text.find('/');
    return {number(text.substr(0, slash)), number(text.substr(slash + 1))};
}

class Recording
{
  public:
    explicit Recording(std::vector<unsigned char> image) : image_(std::move(image)) {}

    void add(const std::string &line)
    {
        auto f = trace_fields(line);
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
        cmd.data_ptr = f.at("data") == "-" ? FLOOR_NO_DATA : place_data(cmd);
        records_.push_back(cmd);
    }

    void write(const std::string &path) const
    {
        floor_header header{};
        std::memcpy(header.magic, FLOOR_MAGIC, sizeof(header.magic));
        header.count = static_cast<uint32_t>(records_.size());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(&header), sizeof(header));
        out.write(reinterpret_cast<const char *>(records_.data()),
                  static_cast<std::streamsize>(records_.size() * sizeof(mmc_ioc_cmd)));
        out.write(reinterpret_cast<const char *>(data_.data()),
                  static_cast<std::streamsize>(data_.size()));
        if (!out)
            throw std::runtime_error("cannot write " + path);
    }

  private:
    // Offset of the command's data in the recording's data area.
    uint64_t place_data(const mmc_ioc_cmd &cmd)
    {
        size_t len = static_cast<size_t>(cmd.blksz) * cmd.blocks;
        if (!cmd.write_flag) {
            if (scratch_ == FLOOR_NO_DATA || scratch_len_ < len) {
                scratch_ = append(std::vector<unsigned char>(len));
                scratch_len_ = len;
            }
            return scratch_;
        }
        if (cmd.opcode != kWriteMultipleBlock)
            return append(std::vector<unsigned char>(len));
        if (image_pos_ + len > image_.size())
            throw std::runtime_error("the trace writes more than the image holds");
        auto from = image_.begin() + static_cast<std::ptrdiff_t>(image_pos_);
        image_pos_ += len;
        return append(std::vector<unsigned char>(from, from + static_cast<std::ptrdiff_t>(len)));
    }

    uint64_t append(const std::vector<unsigned char> &bytes)
    {
        uint64_t at = data_.size();
        data_.insert(data_.end(), bytes.begin(), bytes.end());
        return at;
    }

    std::vector<unsigned char> image_;
    size_t image_pos_ = 0;
    std::vector<mmc_ioc_cmd> records_;
    std::vector<unsigned char> data_;
    uint64_t scratch_ = FLOOR_NO_DATA;
    size_t scratch_len_ = 0;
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
        Recording recording(read_file(argv[2]));
        std::string line;
        while (std::getline(trace, line)) {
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
