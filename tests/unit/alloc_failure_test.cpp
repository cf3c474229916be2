// SPDX-License-Identifier: MIT
// Heap allocations that fail. The code under test calls malloc through the
// linker's --wrap, so a test can make its n-th call fail while everything
// else (the C library, GoogleTest) allocates as usual.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "repair/rudo_vudo_zer.h"
#include "tests/support/case_name.h"
#include "tests/support/e2e.h"

// lockscan's main, compiled into this test under another name.
#include "check/lockscan.h"
#include "sim/unique_fd.h"

namespace alloc
{
int fail_at = 0; // the n-th call from now fails; 0: none
int calls = 0;
} // namespace alloc

extern "C" void *__real_malloc(size_t size);

extern "C" void *__wrap_malloc(size_t size)
{
    if (alloc::fail_at != 0 && ++alloc::calls == alloc::fail_at)
        return nullptr;
    return __real_malloc(size);
}

namespace
{

void fail_malloc_call(int n)
{
    alloc::fail_at = n;
    alloc::calls = 0;
}

class AllocFailureTest : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        fail_malloc_call(0);
    }

    e2e::VirtualModule module_;
};

class TableBufferFailure : public AllocFailureTest, public ::testing::WithParamInterface<int>
{
};

// Any of the three table buffers: status 1, no output, no command, and the
// buffers already allocated are given back (LeakSanitizer in the asan build).
TEST_P(TableBufferFailure, LockscanEndsWithStatusOneAndSendsNothing)
{
    module_.clear_trace();
    std::string program = "lockscan";
    std::string device = module_.state();
    char *argv[] = {program.data(), device.data(), nullptr};

    fail_malloc_call(GetParam());
    ::testing::internal::CaptureStdout();
    int status = lockscan_main(2, argv);
    std::string out = ::testing::internal::GetCapturedStdout();
    fail_malloc_call(0);

    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(module_.trace(), "");
}

INSTANTIATE_TEST_SUITE_P(Buffers, TableBufferFailure, ::testing::Values(1, 2, 3), CaseName());

// The firmware download's chunk buffer: result 1 without a message, after
// the EXT_CSD read and the capability tests, before any chunk.
TEST_F(AllocFailureTest, FirmwareDownloadWithoutChunkBufferSendsNoChunk)
{
    const std::string image = module_.dir() + "/image.bin";
    std::ofstream(image, std::ios::binary) << std::string(1500, '\x11');
    UniqueFd fd(::open(module_.state().c_str(), O_RDWR));
    ASSERT_GE(fd.get(), 0);
    module_.clear_trace();

    fail_malloc_call(1);
    ::testing::internal::CaptureStdout();
    int result = dare_emmc_ffu(fd.get(), image.c_str());
    std::string out = ::testing::internal::GetCapturedStdout();
    fail_malloc_call(0);
    fd.reset();

    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "");
    const std::string trace = module_.trace();
    EXPECT_EQ(trace.rfind("CMD8 ", 0), 0u) << trace;
    EXPECT_EQ(trace.find('\n'), trace.size() - 1) << "only the EXT_CSD read: " << trace;
}

} // namespace
