// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "common/emmc_ext_csd.h"
#include "common/mmc_flags.h"
#include "sim/unique_fd.h"
#include "tests/support/case_name.h"
#include "tests/support/e2e.h"
#include "tests/unit/model_ioctl.h"

// The reader talks to the virtual eMMC's model in-process (model_ioctl), on
// a state file made by emmcsim.
namespace
{

// Runs the EXT_CSD reader against the eMMC model, then the decoders that classify an EXT_CSD
// image. The fixture gives a test a state file of its own and an open descriptor on it, and the
// failure suite builds on that by queueing one fault before the read. The decoder tests need no
// device: they build an image in memory, set the bytes that matter and compare the answer for
// firmware revision, capacity class, known part or patch status.
class ExtCsdReadTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fd_.reset(::open(module_.state().c_str(), O_RDWR));
        ASSERT_GE(fd_.get(), 0);
        // The fault list is a global that outlives a test, so a fault left queued earlier would
        // otherwise hit this test's read.
        model_ioctl::faults.clear();
    }

    // Members are destroyed in reverse order, so fd_ goes before the module whose state file it
    // has open; keep this declaration order.
    e2e::VirtualModule module_;
    UniqueFd fd_;
};

// The whole trace is compared, not searched, so a second command or a retry would add a line and
// fail the test. Success must also print nothing.
TEST_F(ExtCsdReadTest, SuccessFillsBufferWithOneCmd8)
{
    std::vector<unsigned char> buf(EXT_CSD_SIZE, 0);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(dare_emmc_read_extcsd(fd_.get(), buf.data()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    for (unsigned i : {30u, 34u, 169u, 192u, 213u, 214u, 254u, 261u, 493u, 506u})
        EXPECT_EQ(buf[i], module_.ext_csd(i)) << "EXT_CSD[" << i << "]";
    // The trace shows every field of the one record: all but opcode, flags,
    // blksz, blocks and data_ptr are 0.
    EXPECT_EQ(module_.trace(),
              "CMD8 arg=0x00000000 flags=0xb5 write=0 acmd=0 blksz=512 blocks=1 sleep=0/0 "
              "timeout=0/0 pad=0 data=512:bc37959a ret=0 rsp0=0x00000900\n");
}

// The parameter comes in through WithParamInterface because ExtCsdReadTest is already a
// ::testing::Test; TestWithParam would add a second Test base.
class ExtCsdFailureTest : public ExtCsdReadTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(ExtCsdFailureTest, PrintsResultWithoutLogLineAndLeavesBuffer)
{
    emmcsim::Fault fault;
    fault.kind = emmcsim::FaultKind::Fail;
    fault.ret = GetParam();
    model_ioctl::faults.push_back(fault);
    // The filler differs from zero, so a reader that clears the buffer before or after the failed
    // command is caught as well as one that writes part of a record.
    std::vector<unsigned char> buf(EXT_CSD_SIZE, 0x3C);

    ::testing::internal::CaptureStdout();
    // The return value is 1 whatever the ioctl gave; the ioctl's own result appears in the printed
    // line, so parameter 7 returns 1 and prints "error : 7".
    EXPECT_EQ(dare_emmc_read_extcsd(fd_.get(), buf.data()), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "ioctl: MMC_SEND_EXT_CSD error : " + std::to_string(GetParam()) + "\n");
    EXPECT_EQ(buf, std::vector<unsigned char>(EXT_CSD_SIZE, 0x3C));
}

// The positive 7 matters: a reader that tested for a negative result would take it as success.
INSTANTIATE_TEST_SUITE_P(Results, ExtCsdFailureTest, ::testing::Values(-1, -5, 7), CaseName());

// Bytes not listed are 0. An index is used unchecked, so it must be below EXT_CSD_SIZE.
std::vector<unsigned char> image_with(std::initializer_list<std::pair<int, unsigned char>> bytes)
{
    std::vector<unsigned char> img(EXT_CSD_SIZE, 0);
    for (auto [index, value] : bytes)
        img[index] = value;
    return img;
}

std::vector<unsigned char> image_with_rev(const std::vector<unsigned char> &rev)
{
    std::vector<unsigned char> img(EXT_CSD_SIZE, 0x5E); // the rest of the image is noise
    std::copy(rev.begin(), rev.end(), img.begin() + EXT_CSD_FIRMWARE_VERSION);
    return img;
}

// At most one of the three flags is true; a revision with all three false must be recognised as
// none of them.
struct RevCase {
    const char *name;
    std::vector<unsigned char> rev;
    bool blank, interim, final;
};

using SignatureTest = CaseTest<RevCase>;

// Asks all three questions of the same image, so a revision that matched two signatures would
// fail.
TEST_P(SignatureTest, Recognised)
{
    const RevCase &c = GetParam();
    auto img = image_with_rev(c.rev);
    EXPECT_EQ(dare_emmc_fw_rev_is(img.data(), FW_REV_BLANK), c.blank);
    EXPECT_EQ(dare_emmc_fw_rev_is(img.data(), FW_REV_INTERIM), c.interim);
    EXPECT_EQ(dare_emmc_fw_rev_is(img.data(), FW_REV_FINAL), c.final);
}

// The near misses change just the last of the eight bytes, 0x20 to 0x21 for example, so a
// comparison that stops one byte early would wrongly match.
INSTANTIATE_TEST_SUITE_P(
    Revisions, SignatureTest,
    ::testing::Values(
        RevCase{"Blank", {0, 0, 0, 0, 0, 0, 0, 0}, true, false, false},
        RevCase{"Interim", {0xFF, 0xFF, 0x05, 0x08, 0x22, 0x00, 0x07, 0x20}, false, true, false},
        RevCase{"Final", {0xFF, 0xFF, 0x24, 0x11, 0x21, 0x08, 0x06, 0x20}, false, false, true},
        RevCase{"InterimLastByteOff",
                {0xFF, 0xFF, 0x05, 0x08, 0x22, 0x00, 0x07, 0x21},
                false,
                false,
                false},
        RevCase{"FinalLastByteOff",
                {0xFF, 0xFF, 0x24, 0x11, 0x21, 0x08, 0x06, 0x00},
                false,
                false,
                false},
        RevCase{"BlankButOneByte", {0, 0, 0, 0, 0, 0, 0, 1}, false, false, false}),
    CaseName());

// The two answers rest on different bytes: the class looks at 213 and 214, while an exact part
// needs 212 and 215 to fit too.
struct CapacityCase {
    const char *name;
    unsigned char b212, b213, b214, b215;
    const char *expected;
    const char *part; // the exact part, nullptr for neither
};

using CapacityTest = CaseTest<CapacityCase>;

// EXPECT_STREQ accepts a null pointer and matches it only with another null, so a nullptr part
// demands that no name is returned.
TEST_P(CapacityTest, Classified)
{
    const CapacityCase &c = GetParam();
    auto img = image_with({{212, c.b212}, {213, c.b213}, {214, c.b214}, {215, c.b215}});
    EXPECT_STREQ(dare_emmc_capacity_class(img.data()), c.expected);
    EXPECT_STREQ(dare_emmc_known_part(img.data()), c.part);
}

// "8G" is the fallback, not a match: 0x80, 0x74 gives "4G", while one step off in either byte, or
// all zeros, gives "8G". With 0xFF in the outer bytes the class stays "4G" but the part is lost.
INSTANTIATE_TEST_SUITE_P(
    Classes, CapacityTest,
    ::testing::Values(CapacityCase{"FourGig", 0x00, 0x80, 0x74, 0x00, "4G", "4G"},
                      CapacityCase{"OuterBytesIgnored", 0xFF, 0x80, 0x74, 0xFF, "4G", nullptr},
                      CapacityCase{"Byte213Off", 0x00, 0x81, 0x74, 0x00, "8G", nullptr},
                      CapacityCase{"Byte214Off", 0x00, 0x80, 0x75, 0x00, "8G", nullptr},
                      CapacityCase{"RealEightGig", 0x00, 0x00, 0xE9, 0x00, "8G", "8G"},
                      CapacityCase{"Zero", 0x00, 0x00, 0x00, 0x00, "8G", nullptr}),
    CaseName());

TEST(PatchStatus, ReadAsUnsignedByte)
{
    // 0x80 and 0xFF would come back as -128 and -1 if the byte passed through a signed char.
    for (int value : {0, 1, 2, 3, 5, 0x80, 0xFF}) {
        auto img = image_with({{EXT_CSD_PATCH_STATUS, static_cast<unsigned char>(value)}});
        EXPECT_EQ(dare_emmc_patch_status(img.data()), value);
    }
}

} // namespace
