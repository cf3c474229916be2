// mmc-utils, a client we did not write, reads the virtual register through
// the shim: proof that the model speaks the kernel's mmc_ioc_cmd ABI.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "e2e.h"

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

class MmcUtilsTest : public ::testing::TestWithParam<MmcCase>
{
};

TEST_P(MmcUtilsTest, ExtcsdReadShowsTheModelsRegister)
{
    if (!e2e::emulator().empty())
        GTEST_SKIP() << "mmc-utils is a build-machine program: the cross-built shim cannot be "
                        "preloaded into it";
    const std::string mmc = mmc_path();
    if (mmc.empty())
        GTEST_SKIP() << "mmc-utils is not installed (scripts/install-deps installs it)";
    e2e::VirtualModule module;
    if (!GetParam().set_args.empty())
        module.set(GetParam().set_args);

    e2e::RunResult r = module.run(mmc, {"extcsd", "read", module.state()});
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
    [](const ::testing::TestParamInfo<MmcCase> &info) { return std::string(info.param.name); });

} // namespace
