// SPDX-License-Identifier: MIT
// The state file is the same on every build: a virtual module created by the
// build machine's emmcsim is repaired by the cross-built mendora (its shim
// running inside the emulated process), and the build machine's emmcsim reads
// what the cross-built shim wrote.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/e2e.h"

namespace
{

class NativeStateFileTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (::access(NATIVE_EMMCSIM, X_OK) != 0)
            GTEST_SKIP() << "no build-machine emmcsim at " NATIVE_EMMCSIM
                            " (build the default preset first)";
        e2e::RunResult r =
            e2e::run({NATIVE_EMMCSIM, "create", state_, "--firmware-dir", dir_.path()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    // One cross-built program on the module, through the cross-built emmcsim.
    e2e::RunResult run_cross(const std::string &program) const
    {
        return e2e::run({e2e::emmcsim(), "run", "--fast-sleep", "--emulator", e2e::emulator(),
                         state_, "--", program, state_},
                        dir_.path());
    }

    std::string show_native() const
    {
        e2e::RunResult r = e2e::run({NATIVE_EMMCSIM, "show", state_});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }

    e2e::TempDir dir_;
    std::string state_ = dir_.file("module.emmc");
};

TEST_F(NativeStateFileTest, CrossBuiltProgramsRepairANativeModule)
{
    ASSERT_FALSE(e2e::emulator().empty()) << "this test belongs to cross builds";

    e2e::RunResult first = run_cross(e2e::mendora());
    EXPECT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "MENDORA: Executing step 1 ... OK\nMENDORA: Executing step 2 ... OK\n");
    std::string shown = show_native();
    EXPECT_NE(shown.find("revision: interim\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("status: 0\n"), std::string::npos) << shown;

    e2e::RunResult second = run_cross(e2e::mendora());
    EXPECT_EQ(second.out, "MENDORA: Executing step 3 ... OK\n");
    e2e::RunResult third = run_cross(e2e::mendora());
    EXPECT_EQ(third.out.rfind("MENDORA: Executing step 4 ... OK\n", 0), 0u) << third.out;
    shown = show_native();
    EXPECT_NE(shown.find("revision: final\n"), std::string::npos) << shown;

    e2e::RunResult check = run_cross(e2e::lockscan());
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_NE(check.out.find("This eMMC has been repaired by Mendora.\n"), std::string::npos)
        << check.out;
}

} // namespace
