// SPDX-License-Identifier: MIT
// The dry run's "ready": a block node whose sysfs, mount table and swap
// list come from a --sysroot fixture (the whole disk of an MMC card,
// nothing mounted read-write), the card behind it played by the virtual
// eMMC's model, and the images in the working directory. Every check
// passes or only informs, and the verdict is ready (0).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "common/program_options.h"
#include "common/run_result.h"
#include "repair/preflight.h"
#include "sim/unique_fd.h"
#include "tests/support/e2e.h"
#include "tests/support/sysroot_fixture.h"
#include "tests/unit/model_ioctl.h"

namespace
{

// Loop devices exist on most Linux systems and open without a backing
// file; the node made here borrows loop0's numbers only to open.
constexpr unsigned kLoopMajor = 7;

class DryRunReady : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        model_ioctl::device_state.clear();
        if (!cwd_.empty()) {
            EXPECT_EQ(::chdir(cwd_.c_str()), 0);
        }
    }
    std::string cwd_;
};

TEST_F(DryRunReady, EveryCheckPassesOnAnMmcWholeDisk)
{
    e2e::VirtualModule module;
    e2e::SysrootFixture root(kLoopMajor);
    root.mountinfo("21 1 7:1 / / ro,relatime shared:1 - ext4 /dev/mmcblk9p1 ro\n");
    const std::string node = root.node("mmcblk9", 0);
    if (node.empty())
        GTEST_SKIP() << "mknod is not permitted here";
    if (UniqueFd(::open(node.c_str(), O_RDWR)).get() < 0)
        GTEST_SKIP() << "no loop device to open here";
    model_ioctl::device_state = module.state();
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof(here)), nullptr);
    cwd_ = here;
    ASSERT_EQ(::chdir(module.dir().c_str()), 0);

    struct program_options options = {};
    options.device = node.c_str();
    options.sysroot = root.root().c_str();
    options.dry_run = 1;
    struct run_result run = {};
    struct preflight_report report = {};
    enum repair_stage stage = STAGE_NONE;
    char image_path[IMAGE_PATH_SIZE] = "";
    preflight_verdict verdict = dare_preflight(&options, &run, &report, &stage, image_path);

    for (int i = 0; i < CHECK_COUNT; i++) {
        const struct preflight_check &check = report.checks[i];
        if (i == CHECK_CAP_SYS_RAWIO && check.result == CHECK_RESULT_FAIL)
            GTEST_SKIP() << "not run with CAP_SYS_RAWIO";
        EXPECT_TRUE(check.result == CHECK_RESULT_PASS || check.result == CHECK_RESULT_INFO)
            << dare_preflight_check_id(i) << ": " << check.detail;
    }
    EXPECT_EQ(verdict, PREFLIGHT_READY);
    EXPECT_TRUE(report.ready);
}

} // namespace
