// SPDX-License-Identifier: MIT
// The device's rules as a table: (state, command) -> (result, response,
// new state), through the host layer the shim uses.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>

#include "tests/sim/sim_device.h"
#include "tests/support/case_name.h"

namespace
{

using simtest::SimDevice;

// Runs one command per table row against a fresh simulated device and compares the ioctl result,
// the first response word and the state left behind. A row may first adjust the device through
// set_args and then send preparatory commands through its before hook. Its after hook then
// examines the EXT_CSD and the stored state. Two tests at the end build their requests by hand,
// because a row cannot express a bad pointer or a multi-command request. The value 0x900 is the
// ordinary answer, transfer state (4 in bits 9 to 12) plus the ready bit 0x100, and rows add error
// bits to it.
constexpr uint32_t kTran = 0x900;

// Rows fill this struct by position, so adding or moving a field shifts the meaning of the values
// in each row of the table.
struct RuleCase {
    const char *name;
    std::vector<std::string> set_args; // `emmcsim set` before the command
    // Runs after set_args and on the same device, so it can rely on those settings.
    std::function<void(SimDevice &)> before;
    uint32_t opcode, arg, flags;
    // The direction the host claims. It is separate from the opcode, so a row can contradict the
    // command, as ExtCsdAsWrite does, and expect EILSEQ.
    int write_flag;
    uint32_t blksz; // 0: no data buffer
    // The test compares err only when ret is not 0; in successful rows its value is not checked.
    int ret, err;
    uint32_t rsp0;
    // Sees the device after one further CMD8, so state that lasts for a single command has already
    // gone by then.
    std::function<void(const std::vector<uint8_t> &ext_csd, const emmcsim::DeviceState &)> after;
};

void PrintTo(const RuleCase &c, std::ostream *os)
{
    *os << c.name;
}

// Rows without preparation still need a real callable: the test calls before and after
// unconditionally, and an empty std::function would throw std::bad_function_call.
void nothing(SimDevice &) {}
void unchanged(const std::vector<uint8_t> &, const emmcsim::DeviceState &) {}

class RuleTest : public ::testing::TestWithParam<RuleCase>
{
};

TEST_P(RuleTest, AnswersAndChangesState)
{
    const RuleCase &c = GetParam();
    SimDevice dev;
    if (!c.set_args.empty())
        dev.module().set(c.set_args);
    c.before(dev);
    // The 0x5A fill serves as the data for writes and as a marker for reads, where a changed byte
    // shows that the buffer was touched. With blksz 0 the vector still has one byte, but the
    // command gets a null pointer.
    std::vector<uint8_t> buf(std::max<uint32_t>(c.blksz, 1), 0x5A);
    simtest::Sent s =
        dev.send(c.opcode, c.arg, c.flags, c.write_flag, c.blksz ? buf.data() : nullptr, c.blksz);
    EXPECT_EQ(s.ret, c.ret);
    if (c.ret != 0) {
        EXPECT_EQ(s.err, c.err);
        // For a write the buffer is only the source, so the marker check is limited to reads.
        if (c.blksz && !c.write_flag) {
            EXPECT_EQ(buf, std::vector<uint8_t>(c.blksz, 0x5A)) << "failed read filled the buffer";
        }
    }
    // Checked for failed commands too; their rows expect 0, meaning no response was filled in.
    EXPECT_EQ(s.cmd.response[0], c.rsp0) << std::hex << s.cmd.response[0];
    // The register is read before the state, and that order shows in the table: the CMD8 uses up a
    // pending app_cmd, while FfuWrite still finds busy_remaining at 1.
    std::vector<uint8_t> ext_csd = dev.ext_csd(); // a CMD8 after the command under test
    c.after(ext_csd, dev.state());
}

// The lambda captures index and value by copy because it is stored in the table and runs long
// after this function has returned.
auto byte_is(int index, int value)
{
    return [=](const std::vector<uint8_t> &e, const emmcsim::DeviceState &) {
        EXPECT_EQ(e[index], value) << "EXT_CSD[" << index << "]";
    };
}

// The argument 0x031E0100 means access mode 3 (write byte), index 0x1E, which is 30, and value 1.
void enter_ffu(SimDevice &d)
{
    d.send(6, 0x031E0100, 0x1D);
}

// SWITCH arguments in these rows split into access mode, index and value, one byte each from the
// top. For example 0x03C00100 writes 1 to byte 0xC0, which is 192. A refused switch still returns
// 0 from the ioctl; the refusal shows only as bit 0x80 in the response.
INSTANTIATE_TEST_SUITE_P(
    Commands, RuleTest,
    ::testing::Values(
        RuleCase{"ExtCsdRead",
                 {},
                 nothing,
                 8,
                 0,
                 0xB5,
                 0,
                 512,
                 0,
                 0,
                 kTran,
                 [](const std::vector<uint8_t> &e, const emmcsim::DeviceState &) {
                     // Bit 0 announces FFU support; EnterFfuUnsupported clears this byte and has
                     // its switch refused.
                     EXPECT_EQ(e[493] & 1, 1);
                     EXPECT_EQ(e[192], 8);
                     // These are the middle bytes of the little-endian sector count in bytes 212
                     // to 215: 0x80 and 0x74 belong to 0x00748000.
                     EXPECT_EQ(e[213], 0x80);
                     EXPECT_EQ(e[214], 0x74);
                     EXPECT_EQ(e[506], 0);
                 }},
        RuleCase{"ExtCsdAsWrite", {}, nothing, 8, 0, 0xB5, 1, 512, -1, EILSEQ, 0, unchanged},
        RuleCase{"ExtCsdShortBuffer", {}, nothing, 8, 0, 0xB5, 0, 256, -1, EILSEQ, 0, unchanged},
        RuleCase{"UnknownOpcode", {}, nothing, 17, 0, 0xB5, 0, 0, -1, ETIMEDOUT, 0, unchanged},
        RuleCase{"StatusOtherCard",
                 {},
                 nothing,
                 13,
                 0x00020000,
                 0x15,
                 0,
                 0,
                 -1,
                 ETIMEDOUT,
                 0,
                 unchanged},
        RuleCase{"StatusWithData",
                 {},
                 nothing,
                 13,
                 0x00010000,
                 0x15,
                 0,
                 512,
                 -1,
                 ETIMEDOUT,
                 0,
                 unchanged},
        RuleCase{"StatusReady", {}, nothing, 13, 0x00010000, 0x15, 0, 0, 0, 0, kTran, unchanged},
        RuleCase{"AppCmd",
                 {},
                 nothing,
                 55,
                 0x00010000,
                 0x95,
                 0,
                 0,
                 0,
                 0,
                 0x920,
                 [](const std::vector<uint8_t> &, const emmcsim::DeviceState &st) {
                     // The response to CMD55 itself carries 0x20, the APP_CMD bit, on top of
                     // 0x900.
                     EXPECT_EQ(st.app_cmd, 0) << "the CMD8 after it consumed it";
                 }},
        RuleCase{"EnterFfu", {}, nothing, 6, 0x031E0100, 0x1D, 0, 0, 0, 0, kTran, byte_is(30, 1)},
        RuleCase{"EnterFfuUnsupported",
                 {"--byte", "493=0"},
                 nothing,
                 6,
                 0x031E0100,
                 0x1D,
                 0,
                 0,
                 0,
                 0,
                 kTran | 0x80,
                 byte_is(30, 0)},
        RuleCase{"EnterFfuUpdateDisabled",
                 {"--byte", "169=1"},
                 nothing,
                 6,
                 0x031E0100,
                 0x1D,
                 0,
                 0,
                 0,
                 0,
                 kTran | 0x80,
                 byte_is(30, 0)},
        RuleCase{"ModeConfigTwo",
                 {},
                 nothing,
                 6,
                 0x031E0200,
                 0x1D,
                 0,
                 0,
                 0,
                 0,
                 kTran | 0x80,
                 byte_is(30, 0)},
        RuleCase{"SwitchReadOnlyByte",
                 {},
                 nothing,
                 6,
                 0x03C00100,
                 0x1D,
                 0,
                 0,
                 0,
                 0,
                 kTran | 0x80,
                 byte_is(192, 8)},
        RuleCase{"PowerOffNotification",
                 {},
                 nothing,
                 6,
                 0x03220100,
                 0x1D,
                 0,
                 0,
                 0,
                 0,
                 kTran,
                 byte_is(34, 1)},
        RuleCase{"PowerOffNotificationSetBits",
                 {},
                 [](SimDevice &d) { d.send(6, 0x03220100, 0x1D); },
                 6,
                 0x01220200,
                 0x1D,
                 0,
                 0,
                 0,
                 0,
                 kTran,
                 byte_is(34, 3)},
        RuleCase{"VendorParam",
                 {},
                 [](SimDevice &d) { d.send(55, 0x00010000, 0x95); },
                 6,
                 0x71383D42,
                 0x1D,
                 0,
                 0,
                 0,
                 0,
                 0x920,
                 [](const std::vector<uint8_t> &e, const emmcsim::DeviceState &st) {
                     // Since CMD55 came first, the argument is stored whole instead of being split
                     // into index and value.
                     EXPECT_EQ(st.vendor_param, 0x71383D42u);
                     EXPECT_EQ(e[30], 0) << "not taken as a SWITCH";
                 }},
        RuleCase{"UnknownVendorParam",
                 {},
                 [](SimDevice &d) { d.send(55, 0x00010000, 0x95); },
                 6,
                 0x12345678,
                 0x1D,
                 0,
                 0,
                 0,
                 0,
                 0x400920,
                 unchanged},
        RuleCase{"VendorHalf",
                 {},
                 [](SimDevice &d) {
                     // CMD55 has to come directly before CMD6, since the next command uses up the
                     // flag whatever it is.
                     d.send(55, 0x00010000, 0x95);
                     d.send(6, 0x00293E1B, 0x1D);
                 },
                 56,
                 0x1C2,
                 0xB5,
                 1,
                 512,
                 0,
                 0,
                 kTran,
                 [](const std::vector<uint8_t> &, const emmcsim::DeviceState &st) {
                     // One half alone gives 2, so the field does not count halves.
                     EXPECT_EQ(st.vendor_halves, 2);
                 }},
        RuleCase{"GenCmdDirectionMismatch",
                 {},
                 nothing,
                 56,
                 0x1C2,
                 0xB5,
                 0,
                 512,
                 -1,
                 EILSEQ,
                 0,
                 unchanged},
        RuleCase{
            "GenCmdReadAsWrite", {}, nothing, 56, 0x11, 0xB5, 1, 512, -1, EILSEQ, 0, unchanged},
        RuleCase{"HealthPage", {}, nothing, 56, 0x43, 0xB5, 0, 512, 0, 0, kTran, unchanged},
        RuleCase{"WriteOutsideFfu",
                 {},
                 nothing,
                 25,
                 0xFFFFFFFF,
                 0xB5,
                 1,
                 512,
                 0,
                 0,
                 0x80000000 | kTran,
                 [](const std::vector<uint8_t> &, const emmcsim::DeviceState &st) {
                     // The ioctl succeeds although the device refuses the data; only bit 31 of the
                     // response tells the host.
                     EXPECT_EQ(st.download_len, 0u);
                 }},
        RuleCase{"WriteOtherAddressInFfu",
                 {},
                 enter_ffu,
                 25,
                 0,
                 0xB5,
                 1,
                 512,
                 0,
                 0,
                 0x80000000 | kTran,
                 [](const std::vector<uint8_t> &, const emmcsim::DeviceState &st) {
                     // FFU mode alone is not enough: data is collected at address 0xFFFFFFFF and
                     // not at address 0.
                     EXPECT_EQ(st.download_len, 0u);
                 }},
        RuleCase{"FfuWrite",
                 {},
                 enter_ffu,
                 25,
                 0xFFFFFFFF,
                 0xB5,
                 1,
                 100,
                 0,
                 0,
                 kTran,
                 [](const std::vector<uint8_t> &, const emmcsim::DeviceState &st) {
                     // The length counts bytes, so a block of 100 that fills no sector is recorded
                     // exactly.
                     EXPECT_EQ(st.download_len, 100u);
                     EXPECT_EQ(st.busy_remaining, 1u);
                 }},
        RuleCase{"FfuWriteAsRead",
                 {},
                 enter_ffu,
                 25,
                 0xFFFFFFFF,
                 0xB5,
                 0,
                 512,
                 -1,
                 EILSEQ,
                 0,
                 unchanged},
        RuleCase{"BusyAfterWrite",
                 {},
                 [](SimDevice &d) {
                     std::vector<uint8_t> chunk(512, 1);
                     // FFU mode has to be on before the write, otherwise the data would be refused
                     // and the device would not turn busy.
                     enter_ffu(d);
                     d.send(25, 0xFFFFFFFF, 0xB5, 1, chunk.data(), 512);
                 },
                 13,
                 0x00010000,
                 0x15,
                 0,
                 0,
                 0,
                 0,
                 0xE00,
                 [](const std::vector<uint8_t> &, const emmcsim::DeviceState &st) {
                     // The status query itself uses up the busy count. Its answer 0xE00 is state
                     // 7, programming (7 << 9), without the ready bit.
                     EXPECT_EQ(st.busy_remaining, 0u);
                 }},
        RuleCase{"Overflow",
                 {},
                 nothing,
                 25,
                 0xFFFFFFFF,
                 0xB5,
                 1,
                 512 * 1024 + 512,
                 -1,
                 EOVERFLOW,
                 0,
                 unchanged}),
    CaseName());

TEST(DriverChecks, UnreachableBufferIsEfault)
{
    SimDevice dev;
    mmc_ioc_cmd cmd{};
    cmd.opcode = 8;
    cmd.flags = 0xB5;
    cmd.blksz = 512;
    cmd.blocks = 1;
    cmd.data_ptr = 8; // the zero page is never mapped
    // Passes a complete mmc_ioc_cmd, so the invalid pointer reaches the host layer unchanged.
    simtest::Sent s = dev.send(cmd);
    EXPECT_EQ(s.ret, -1);
    EXPECT_EQ(s.err, EFAULT);
    // The failed command is still traced, with its 512 bytes marked as unread.
    EXPECT_NE(dev.module().trace().find("data=512:unread ret=-1"), std::string::npos);
}

TEST(DriverChecks, MultiCmdOverLimitIsEinvalAndSubCommandsAreTraced)
{
    SimDevice dev;
    auto send_multi = [&](uint64_t n) {
        // The command array at the end of mmc_ioc_multi_cmd has no size of its own, so room for
        // 256 entries is added by hand. The zero fill leaves the fields not set below at 0.
        std::vector<uint8_t> raw(sizeof(mmc_ioc_multi_cmd) + 256 * sizeof(mmc_ioc_cmd), 0);
        auto *multi = reinterpret_cast<mmc_ioc_multi_cmd *>(raw.data());
        multi->num_of_cmds = n;
        // The cap matches the 256 entries allocated above, so a larger n would change the
        // announced count but not write past the buffer.
        for (uint64_t i = 0; i < std::min<uint64_t>(n, 256); ++i) {
            multi->cmds[i].opcode = 13;
            multi->cmds[i].arg = 0x00010000;
            multi->cmds[i].flags = 0x15;
        }
        // Opens the state file anew for each request, on the same device that the module reads its
        // trace from.
        emmcsim::StateFile file = emmcsim::StateFile::open(dev.module().state());
        std::vector<emmcsim::Fault> none;
        return emmcsim::serve_request(file, MMC_IOC_MULTI_CMD, multi, none);
    };
    // One more than the 255 commands the kernel accepts in a single request.
    emmcsim::RequestResult too_many = send_multi(256);
    EXPECT_EQ(too_many.ret, -1);
    EXPECT_EQ(too_many.err, EINVAL);
    // Drops the trace so far, because the comparison at the end is for the whole text.
    dev.module().clear_trace();
    EXPECT_EQ(send_multi(2).ret, 0);
    const std::string status = "CMD13 arg=0x00010000 flags=0x15 write=0 acmd=0 blksz=0 "
                               "blocks=0 sleep=0/0 timeout=0/0 pad=0 data=- ret=0 "
                               "rsp0=0x00000900\n";
    // The request line comes first, then one line per sub-command in order; any extra or missing
    // line fails the test.
    EXPECT_EQ(dev.module().trace(), "MULTI_CMD n=2 ret=0\n" + status + status);
}

} // namespace
