// SPDX-License-Identifier: MIT
// The dry run's kernel-sbc line from /proc/version: the kernel's release,
// from Debian's "Debian X.Y.Z" where the version string leaves it out,
// and whether that release makes CMD23 the write's sbc.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "repair/kernel_sbc.h"
#include "tests/support/case_name.h"
#include "tests/support/e2e.h"

namespace
{

// Checks how a /proc/version line is turned into the kernel-sbc report. A case pairs the file's
// content with the expected start of the report; the test writes that content under a temporary
// root, runs the check on the root and compares the beginning of the detail text. The check is
// informative in all cases, even when the file is absent or holds no version.
struct VersionCase {
    const char *proc_version; // first line of /proc/version, nullptr: no file
    const char *detail_start; // what the check's line begins with

    std::string name() const
    {
        // A std::string cannot be built from a null pointer, so the case without a file needs a
        // text of its own.
        return proc_version != nullptr ? proc_version : "no file";
    }
};

using KernelSbcTest = ::testing::TestWithParam<VersionCase>;

TEST_P(KernelSbcTest, NamesTheReleaseAndWhetherItFolds)
{
    const VersionCase &c = GetParam();
    e2e::TempDir root;
    // The directory is made in the no-file case too, so what is absent there is the version file
    // alone.
    std::filesystem::create_directories(root.path() + "/proc");
    if (c.proc_version != nullptr)
        std::ofstream(root.path() + "/proc/version") << c.proc_version << "\n";

    struct preflight_check check = {};
    dare_check_kernel_sbc(root.path().c_str(), &check);

    EXPECT_EQ(check.result, CHECK_RESULT_INFO);
    // Compares as many characters as detail_start has, so a case can stop early: "Linux 4.19.0:
    // whether" leaves the rest of the sentence open.
    EXPECT_EQ(std::string(check.detail).substr(0, std::string(c.detail_start).size()),
              c.detail_start)
        << check.detail;
}

constexpr const char *kFolds = " makes CMD23 the write's sbc within one multi-command call: "
                               "--atomic recommended";

// Kept in a named object because VersionCase stores a bare pointer; c_str() of a temporary would
// dangle by the time the test runs.
const std::string debian_6_1_119 = std::string("Linux 6.1.119") + kFolds;

INSTANTIATE_TEST_SUITE_P(
    Versions, KernelSbcTest,
    ::testing::Values(
        // Debian's release string keeps the upstream release in "Debian X.Y.Z".
        VersionCase{"Linux version 6.1.0-28-armmp (debian-kernel@lists.debian.org) (gcc-12 "
                    "(Debian 12.2.0-14) 12.2.0) #1 SMP Debian 6.1.119-1 (2024-11-22)",
                    debian_6_1_119.c_str()},
        VersionCase{"Linux version 6.1.0-17-armmp (debian-kernel@lists.debian.org) #1 SMP "
                    "Debian 6.1.69-1 (2023-12-30)",
                    "Linux 6.1.69 sends CMD23 on its own"},
        VersionCase{"Linux version 5.10.0-30-armmp #1 SMP Debian 5.10.218-1 (2024-06-01)",
                    "Linux 5.10.218 makes CMD23"},
        VersionCase{"Linux version 5.10.0-26-armmp #1 SMP Debian 5.10.197-1 (2023-09-29)",
                    "Linux 5.10.197 sends CMD23 on its own"},
        VersionCase{"Linux version 6.12.95+bpo-armmp (debian-kernel@lists.debian.org) "
                    "(arm-linux-gnueabihf-gcc-12 (Debian 12.2.0-14+deb12u1) 12.2.0) #1 SMP "
                    "Debian 6.12.95-1~bpo12+1 (2025-01-01)",
                    "Linux 6.12.95 makes CMD23"},
        VersionCase{"Linux version 6.8.0 (builder@host) #1 SMP", "Linux 6.8.0 makes CMD23"},
        VersionCase{"Linux version 6.7.12 (builder@host) #1 SMP",
                    "Linux 6.7.12: whether it makes CMD23 the write's sbc is not known"},
        VersionCase{"Linux version 4.19.0 #1", "Linux 4.19.0: whether"},
        VersionCase{"not a version line", "/"}, VersionCase{nullptr, "/"}),
    CaseName());

} // namespace
