// SPDX-License-Identifier: MIT
// The firmware download against an image file that changes under it: the
// routine must never send a firmware other than the one it measured.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/mmc_flags.h"
#include "repair/rudo_vudo_zer.h"
#include "tests/support/e2e.h"
#include "tests/unit/model_ioctl.h"

namespace
{

class FfuImageFileTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        image_ = module_.dir() + "/image.bin";
        std::ofstream(image_, std::ios::binary) << std::string(kImageSize, '\x5a');
        fd_ = ::open(module_.state().c_str(), O_RDWR);
        ASSERT_GE(fd_, 0);
        module_.clear_trace();
    }
    void TearDown() override
    {
        model_ioctl::before_command = nullptr;
        ::close(fd_);
    }

    // Opcodes of the commands the device received, in order.
    std::vector<int> opcodes() const
    {
        std::vector<int> out;
        std::istringstream lines(module_.trace());
        for (std::string line; std::getline(lines, line);)
            out.push_back(std::stoi(line.substr(3)));
        return out;
    }

    // Larger than stdio's buffer, so later chunks are read from the file
    // itself and see what happened to it.
    static constexpr size_t kImageSize = 10000;

    e2e::VirtualModule module_{{"--busy-polls", "0"}}; // ready at the first poll
    std::string image_;
    int fd_ = -1;
};

// The file disappears between opening it and measuring it (the EXT_CSD
// read comes in between): nothing may be sent on an unknown size.
TEST_F(FfuImageFileTest, SizeQueryFailsBeforeAnyChunk)
{
    model_ioctl::before_command = [this](const mmc_ioc_cmd &cmd) {
        if (cmd.opcode == MMC_SEND_EXT_CSD)
            ::unlink(image_.c_str());
    };

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dare_emmc_ffu(fd_, image_.c_str()), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR: stat " + image_ + ":\n");
    EXPECT_EQ(opcodes(), std::vector<int>{MMC_SEND_EXT_CSD});
}

// The file shrinks to 5000 bytes during the download: the chunk that reads
// short (bytes 4608..4999 of a promised 512) is never sent, so the device
// does not get a truncated firmware reported as a success.
TEST_F(FfuImageFileTest, ShortChunkReadStopsBeforeThatChunk)
{
    bool shrunk = false;
    model_ioctl::before_command = [this, &shrunk](const mmc_ioc_cmd &cmd) {
        if (cmd.opcode == MMC_WRITE_MULTIPLE_BLOCK && !shrunk)
            shrunk = ::truncate(image_.c_str(), 5000) == 0;
    };

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dare_emmc_ffu(fd_, image_.c_str()), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR: read " + image_ + ":\n");
    ASSERT_TRUE(shrunk);

    // EXT_CSD, then nine whole chunks (0..8) of CMD6, CMD23, CMD25, CMD13,
    // CMD6; nothing of chunk 9.
    std::vector<int> expected{MMC_SEND_EXT_CSD};
    for (int chunk = 0; chunk < 9; ++chunk)
        expected.insert(expected.end(), {MMC_SWITCH, MMC_SET_BLOCK_COUNT, MMC_WRITE_MULTIPLE_BLOCK,
                                         MMC_SEND_STATUS, MMC_SWITCH});
    EXPECT_EQ(opcodes(), expected);
}

} // namespace
