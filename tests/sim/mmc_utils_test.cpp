// SPDX-License-Identifier: MIT
// mmc-utils, a client we did not write, reads the virtual register through
// the shim: proof that the model speaks the kernel's mmc_ioc_cmd ABI.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/e2e.h"

namespace
{

std::string mmc_path()
{
    for (const char *p : {"/usr/bin/mmc", "/usr/sbin/mmc", "/bin/mmc"})
        if (::access(p, X_OK) == 0)
            return p;
    return "";
}

struct MmcCase {
    const char *name;
    std::vector<std::string> set_args;
    std::vector<std::string> expected_lines;
};

void PrintTo(const MmcCase &c, std::ostream *os)
{
    *os << c.name;
}

// Skips, with the reason, where mmc-utils cannot run on the virtual eMMC.
class MmcUtils : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!e2e::emulator().empty())
            GTEST_SKIP() << "mmc-utils is a build-machine program: the cross-built shim cannot be "
                            "preloaded into it";
        mmc_ = mmc_path();
        if (mmc_.empty())
            GTEST_SKIP() << "mmc-utils is not installed (scripts/install-deps installs it)";
    }

    std::string mmc_;
};

class MmcUtilsTest : public MmcUtils, public ::testing::WithParamInterface<MmcCase>
{
};

TEST_P(MmcUtilsTest, ExtcsdReadShowsTheModelsRegister)
{
    e2e::VirtualModule module;
    if (!GetParam().set_args.empty())
        module.set(GetParam().set_args);

    e2e::RunResult r = module.run(mmc_, {"extcsd", "read", module.state()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const std::string &line : GetParam().expected_lines)
        EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << "missing: " << line;
}

INSTANTIATE_TEST_SUITE_P(
    Registers, MmcUtilsTest,
    ::testing::Values(
        MmcCase{"AsShipped",
                {},
                {"  Extended CSD rev 1.8 (MMC 5.1)", "FW configuration [FW_CONFIG]: 0x00",
                 "eMMC Firmware Version: ", "Sector Count [SEC_COUNT: 0x00748000]"}},
        MmcCase{"FinalFirmwareUpdateDisabled",
                {"--rev", "final", "--byte", "169=1", "--byte", "192=7", "--capacity", "8G"},
                {"  Extended CSD rev 1.7 (MMC 5.0)", "FW configuration [FW_CONFIG]: 0x01",
                 "eMMC Firmware Version: \xff\xff\x24\x11\x21\x08\x06\x20",
                 "Sector Count [SEC_COUNT: 0x00e90000]"}}),
    CaseName());

// `mmc ffu` sends the whole image in one MULTI_CMD request and then reads
// NUM_OF_FW_SEC_PROG back: a device that counted every sector gets it once.
TEST_F(MmcUtils, FfuSendsTheImageOnceAndSeesEverySectorProgrammed)
{
    e2e::VirtualModule module({"--image-size", "4096"});
    module.clear_trace();

    e2e::RunResult r = module.run(
        mmc_, {"ffu", module.dir() + "/FW_4G_00_FFU_v2u70r082744a7d8.bin", module.state()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // mmc-utils reports its progress on standard error.
    EXPECT_NE(r.err.find("Programmed 4096/4096 bytes"), std::string::npos) << r.err;

    const std::string trace = module.trace();
    size_t requests = 0;
    for (size_t at = trace.find("MULTI_CMD"); at != std::string::npos;
         at = trace.find("MULTI_CMD", at + 1))
        ++requests;
    EXPECT_EQ(requests, 1u) << trace;
}

} // namespace
