// SPDX-License-Identifier: MIT
// A device's whole life driven by raw commands: blank -> interim installed
// -> patched -> final, and the ways an install is refused or deferred.
#include <gtest/gtest.h>

#include <functional>

#include "tests/sim/sim_device.h"
#include "tests/support/case_name.h"

namespace
{

using simtest::SimDevice;

// Drives a simulated eMMC through firmware installs and power cycles by sending it raw commands,
// then judges the outcome by reading back. Each test builds its own SimDevice, so nothing carries
// over between tests. A normal run sends the vendor halves first, then the image in chunks, and
// then reads the EXT_CSD register again. There rev() picks out the firmware revision and byte 506
// tells how the install or patch went. The stored download_len shows whether the device still
// holds collected bytes or has dropped them.
const std::vector<uint8_t> kInterimRev = {0xFF, 0xFF, 0x05, 0x08, 0x22, 0x00, 0x07, 0x20};
const std::vector<uint8_t> kFinalRev = {0xFF, 0xFF, 0x24, 0x11, 0x21, 0x08, 0x06, 0x20};
const std::vector<uint8_t> kBlankRev(8, 0);

// Copies the eight bytes 254 to 261; the end iterator at 262 is exclusive. The register passed in
// must hold at least 262 bytes.
std::vector<uint8_t> rev(const std::vector<uint8_t> &ext_csd)
{
    return std::vector<uint8_t>(ext_csd.begin() + 254, ext_csd.begin() + 262);
}

// Writes byte 34 (0x22) twice, first with 1 and then with 3. The order matters: value 3 without
// the 1 before it leaves byte 506 unchanged, as NeedsPoweredOnFirst checks.
void patch(SimDevice &dev)
{
    dev.send(6, 0x03220100, 0x1D);
    dev.send(6, 0x03220300, 0x1D);
}

class LifeTest : public ::testing::TestWithParam<const char *>
{
};

TEST_P(LifeTest, BlankInterimPatchedFinal)
{
    const std::string capacity = GetParam();
    // With --patched-status 3 a successful patch leaves 3 in byte 506; without the option
    // NeedsPoweredOnFirst gets 1.
    SimDevice dev({"--capacity", capacity, "--patched-status", "3"});
    EXPECT_NE(dev.module().show().find("health: at-risk, at risk"), std::string::npos);

    dev.vendor_halves();
    dev.download(dev.image(true));
    auto e = dev.ext_csd();
    EXPECT_EQ(rev(e), kInterimRev);
    EXPECT_EQ(e[506], 0);
    // An installed image is used up, so the next download starts from zero bytes.
    EXPECT_EQ(dev.state().download_len, 0u);

    patch(dev);
    e = dev.ext_csd();
    EXPECT_EQ(e[506], 3);
    EXPECT_EQ(e[34], 3);

    dev.download(dev.image(false));
    e = dev.ext_csd();
    EXPECT_EQ(rev(e), kFinalRev);
    // Installing the final firmware keeps the patched status instead of resetting it.
    EXPECT_EQ(e[506], 3);
    EXPECT_NE(dev.module().show().find("health: no-risk, no risk"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Capacities, LifeTest, ::testing::Values("4G", "8G"), CaseName());

TEST(Install, MissingVendorHalfFailsTheProcedure)
{
    SimDevice dev;
    dev.vendor_halves(true, false);
    dev.download(dev.image(true));
    auto e = dev.ext_csd();
    EXPECT_EQ(rev(e), kBlankRev);
    // Status 2 marks the failed procedure; compare the discarded image further down, which leaves
    // 0.
    EXPECT_EQ(e[506], 2);
}

TEST(Install, HalvesAreForgottenAtPowerCycle)
{
    SimDevice dev;
    dev.vendor_halves();
    dev.module().power_cycle();
    dev.download(dev.image(true));
    EXPECT_EQ(dev.ext_csd()[506], 2);
}

TEST(Install, DeferredToPowerCycle)
{
    SimDevice dev({"--activation", "power-cycle"});
    dev.vendor_halves();
    dev.download(dev.image(true));
    // The whole image has arrived, yet the revision only changes with the power cycle below.
    EXPECT_EQ(rev(dev.ext_csd()), kBlankRev);
    EXPECT_NE(dev.module().show().find("pending install: interim"), std::string::npos);
    dev.module().power_cycle();
    EXPECT_EQ(rev(dev.ext_csd()), kInterimRev);
}

TEST(Install, DownloadStartedOverAfterAFailureCounts)
{
    SimDevice dev;
    dev.vendor_halves();
    auto image = dev.image(true);
    // Leaves 1024 bytes in the device. The second download is appended to them, so the image no
    // longer starts at offset 0.
    dev.download(std::vector<uint8_t>(image.begin(), image.begin() + 1024)); // then it broke
    EXPECT_EQ(dev.state().download_len, 1024u);
    dev.download(image);
    EXPECT_EQ(rev(dev.ext_csd()), kInterimRev);
    EXPECT_EQ(dev.state().download_len, 0u);
}

struct ResendCase {
    const char *name;
    // Gets both images so that a case can cut its prefix from either one.
    std::function<std::vector<uint8_t>(const std::vector<uint8_t> &interim,
                                       const std::vector<uint8_t> &final)>
        before; // what the download already holds
    uint32_t chunk;
};

void PrintTo(const ResendCase &c, std::ostream *os)
{
    *os << c.name;
}

class Resend : public ::testing::TestWithParam<ResendCase>
{
};

// The image is recognised at the end of the download whatever came before
// it and however it is cut into chunks.
TEST_P(Resend, ImageAfterAnyPrefixIsInstalled)
{
    SimDevice dev;
    dev.vendor_halves();
    const auto interim = dev.image(true);
    const auto prefix = GetParam().before(interim, dev.image(false));
    dev.download(prefix, GetParam().chunk);
    // The prefix must stay collected in full and install nothing by itself, otherwise the second
    // download would prove nothing.
    EXPECT_EQ(dev.state().download_len, prefix.size());
    EXPECT_EQ(rev(dev.ext_csd()), kBlankRev);
    dev.download(interim, GetParam().chunk);
    EXPECT_EQ(rev(dev.ext_csd()), kInterimRev);
    EXPECT_EQ(dev.state().download_len, 0u);
}

using Bytes = std::vector<uint8_t>;
// The caller keeps n within b.size(); a larger n would run past the end.
Bytes head(const Bytes &b, size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, Resend,
    ::testing::Values(
        ResendCase{"OneByte", [](const Bytes &i, const Bytes &) { return head(i, 1); }, 512},
        ResendCase{"StoppedHalfWay", [](const Bytes &i, const Bytes &) { return head(i, 2560); },
                   512},
        ResendCase{"AllButTheLastByte",
                   [](const Bytes &i, const Bytes &) { return head(i, i.size() - 1); }, 512},
        ResendCase{"AllButTheLastByteInLargeChunks",
                   [](const Bytes &i, const Bytes &) { return head(i, i.size() - 1); }, 4096},
        ResendCase{"PartOfTheOtherImage",
                   [](const Bytes &, const Bytes &f) { return head(f, 4999); }, 512},
        ResendCase{"ThreeImagesOfNoise",
                   [](const Bytes &i, const Bytes &) { return Bytes(3 * i.size() + 5, 0x5A); },
                   512}),
    [](const ::testing::TestParamInfo<ResendCase> &info) { return std::string(info.param.name); });

TEST(Install, ImageThatDoesNotFitTheStateIsDiscarded)
{
    SimDevice dev;
    dev.vendor_halves();
    dev.download(dev.image(false)); // final image on a blank device
    auto e = dev.ext_csd();
    EXPECT_EQ(rev(e), kBlankRev);
    EXPECT_EQ(e[506], 0);
    // The refused image is dropped as well, so it does not linger in front of a later download.
    EXPECT_EQ(dev.state().download_len, 0u);
}

TEST(Install, FinalNeedsThePatch)
{
    SimDevice dev;
    // Puts the device straight into the unpatched interim state, with no install before it.
    dev.module().set({"--rev", "interim", "--status", "0"});
    dev.download(dev.image(false));
    EXPECT_EQ(rev(dev.ext_csd()), kInterimRev);
}

TEST(Patch, NeedsPoweredOnFirst)
{
    SimDevice dev;
    dev.module().set({"--rev", "interim"});
    dev.send(6, 0x03220300, 0x1D);
    EXPECT_EQ(dev.ext_csd()[506], 0);
    patch(dev);
    EXPECT_EQ(dev.ext_csd()[506], 1);
}

TEST(Patch, OnlyOnTheInterimFirmware)
{
    SimDevice dev;
    patch(dev);
    EXPECT_EQ(dev.ext_csd()[506], 0);
}

TEST(PowerCycle, ResetsVolatileState)
{
    SimDevice dev;
    dev.send(6, 0x03220100, 0x1D);
    dev.send(6, 0x031E0100, 0x1D);
    // Together with the two switches above, this gives the power cycle three things to clear: byte
    // 34, byte 30 and a partial download.
    std::vector<uint8_t> chunk(512, 7);
    dev.send(25, 0xFFFFFFFF, 0xB5, 1, chunk.data(), 512);
    dev.module().power_cycle();
    auto e = dev.ext_csd();
    EXPECT_EQ(e[30], 0);
    EXPECT_EQ(e[34], 0);
    EXPECT_EQ(dev.state().download_len, 0u);
    // Bit 31 on top of 0x900 is the answer to a write outside FFU mode, so the mode itself is gone
    // and not just its register byte.
    EXPECT_EQ(dev.send(25, 0xFFFFFFFF, 0xB5, 1, chunk.data(), 512).cmd.response[0], 0x80000900u);
}

} // namespace
