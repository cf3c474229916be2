// SPDX-License-Identifier: MIT
// A run with SHA256SUMS in its working directory: the image of the due
// stage must be listed there as it is, or the stage does not start. The
// EXT_CSD read that decides the stage is all the device gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

#include "tests/e2e/mendora_e2e.h"

namespace
{

using namespace mendora_e2e;
namespace fs = std::filesystem;

struct ManifestCase {
    const char *name;
    bool final_stage;    // step 4 instead of steps 1 and 2
    const char *content; // "listed", "other", "unlisted", "fifo"
    std::string line;    // the one line the run prints
};

void PrintTo(const ManifestCase &c, std::ostream *os)
{
    *os << c.name;
}

class ImageManifest : public ::testing::TestWithParam<ManifestCase>
{
};

TEST_P(ImageManifest, StageStartsOnlyWithTheListedImage)
{
    const ManifestCase &c = GetParam();
    e2e::VirtualModule module;
    if (c.final_stage)
        module.set({"--rev", "interim", "--status", "1"});
    const std::string name = c.final_stage ? kFinal4G : kInterim4G;
    const std::string sums = module.dir() + "/SHA256SUMS";
    const std::string content = c.content;
    if (content == "fifo") {
        ASSERT_EQ(mkfifo(sums.c_str(), 0600), 0);
    } else {
        write_manifest(sums, {{content == "unlisted" ? "other.bin" : name, module.image(name)}});
    }
    if (content == "other")
        write_file(module.dir() + "/" + name, pattern(5000, 3));
    module.clear_trace();

    e2e::RunResult r = module.mendora();

    if (c.line.empty()) {
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out,
                  c.final_stage ? prompt(4) + kStep4Done : prompt(1) + "OK\n" + prompt(2) + "OK\n");
        return;
    }
    // One line: what is wrong (a differing image with both digests), then
    // that the stage was not started.
    EXPECT_EQ(r.out.rfind("MENDORA: " + c.line, 0), 0u) << r.out;
    const std::string end = "; the stage was not started\n";
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), end.size())), end) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_EQ(r.exit_code, 65);
    EXPECT_EQ(command_lines(module), Lines{ext_csd_read()});
}

INSTANTIATE_TEST_SUITE_P(
    Manifests, ImageManifest,
    ::testing::Values(
        ManifestCase{"InterimListed", false, "listed", ""},
        ManifestCase{"FinalListed", true, "listed", ""},
        ManifestCase{"InterimNotListed", false, "unlisted",
                     kInterim4G + " is not listed in SHA256SUMS"},
        ManifestCase{"FinalNotListed", true, "unlisted", kFinal4G + " is not listed in SHA256SUMS"},
        ManifestCase{"InterimDiffers", false, "other", kInterim4G + " does not match SHA256SUMS"},
        ManifestCase{"FinalDiffers", true, "other", kFinal4G + " does not match SHA256SUMS"},
        ManifestCase{"ManifestIsAFifo", false, "fifo", "SHA256SUMS cannot be read"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
