// SPDX-License-Identifier: MIT
// A run with SHA256SUMS in its working directory: the image of the due
// stage must be listed there as it is, or the stage does not start. The
// EXT_CSD read that decides the stage is all the device gets. The file is
// read as `sha256sum -c` reads it, and the bytes that matched are the
// bytes sent, whatever happens to the image file afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/mendora_e2e.h"
#include "tests/support/case_name.h"

namespace
{

using namespace mendora_e2e;
namespace fs = std::filesystem;

struct ManifestCase {
    const char *name;
    bool final_stage;    // step 4 instead of steps 1 and 2
    const char *content; // "listed", "other", "unlisted", "fifo", "huge"
    std::string line;    // the one line the run prints
};

using ImageManifest = CaseTest<ManifestCase>;

TEST_P(ImageManifest, StageStartsOnlyWithTheListedImage)
{
    const ManifestCase &c = GetParam();
    e2e::VirtualModule module;
    const std::string name = due_image(module, c.final_stage);
    const std::string sums = module.dir() + "/SHA256SUMS";
    const std::string content = c.content;
    if (content == "fifo") {
        ASSERT_EQ(mkfifo(sums.c_str(), 0600), 0);
    } else {
        write_manifest(sums, {{content == "unlisted" ? "other.bin" : name, module.image(name)}});
    }
    if (content == "other")
        write_file(module.dir() + "/" + name, pattern(5000, 3));
    if (content == "huge") // sparse: one byte more than the download can send
        fs::resize_file(module.dir() + "/" + name, 0xFFFFFE01u);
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
        ManifestCase{"ManifestIsAFifo", false, "fifo", "SHA256SUMS cannot be read"},
        ManifestCase{"ImageTooLargeToSend", false, "huge",
                     kInterim4G + " is larger than the download can send (at most 4294966784 "
                                  "bytes)"}),
    CaseName());

const std::string kStage12 = prompt(1) + "OK\n" + prompt(2) + "OK\n";

// ---- the bytes that matched are the bytes sent ----

enum class Moment {
    BeforeSend, // after the first command of step 1
    DuringSend, // after the first chunk of the download
};

enum class Change {
    RenameOver, // another file renamed over the image
    InPlace,    // the image rewritten through its own inode, same size
    Truncate,   // the image cut to half its size
    Grow,       // bytes appended to the image
};

struct SwapCase {
    const char *name;
    Moment moment;
    Change change;
};

void change_image(const std::string &path, Change change, const Bytes &listed)
{
    const Bytes other = pattern(listed.size(), 9);
    switch (change) {
    case Change::RenameOver:
        write_file(path + ".new", other);
        fs::rename(path + ".new", path);
        break;
    case Change::InPlace: {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.write(reinterpret_cast<const char *>(other.data()), std::streamsize(other.size()));
        ASSERT_TRUE(f.good());
        break;
    }
    case Change::Truncate:
        fs::resize_file(path, listed.size() / 2);
        break;
    case Change::Grow: {
        std::ofstream f(path, std::ios::app | std::ios::binary);
        f.write(reinterpret_cast<const char *>(other.data()), std::streamsize(other.size()));
        ASSERT_TRUE(f.good());
        break;
    }
    }
    ASSERT_EQ(fs::file_size(path), change == Change::Truncate ? listed.size() / 2
                                   : change == Change::Grow   ? 2 * listed.size()
                                                              : listed.size());
}

using ImageChangedAfterTheCheck = CaseTest<SwapCase>;

// The run is stopped after the check, the image file changed, the run
// resumed: the device receives exactly the listed image (the interim
// firmware is installed), and the run says OK. The image is larger than
// the C library's read buffer, so a download reading the file would see a
// change made after its first chunk.
TEST_P(ImageChangedAfterTheCheck, DeviceReceivesTheListedBytes)
{
    const SwapCase &c = GetParam();
    e2e::VirtualModule module({"--image-size", "16384", "--busy-polls", "0"});
    const std::string image = module.dir() + "/" + kInterim4G;
    const Bytes listed = module.image(kInterim4G);
    write_manifest(module.dir() + "/SHA256SUMS", {{kInterim4G, listed}});
    module.clear_trace();
    // Command 1 reads EXT_CSD, 2 to 7 are step 1, 8 the download's EXT_CSD
    // read, 9 to 13 its first chunk.
    const int stop_at = c.moment == Moment::BeforeSend ? 2 : 14;
    e2e::Process run =
        module.start(e2e::mendora(), {module.state()},
                     {"--fault", "--at " + std::to_string(stop_at) + " --signal STOP"});
    ASSERT_TRUE(run.wait_stopped());
    change_image(image, c.change, listed);
    run.resume();

    e2e::RunResult r = run.finish();
    EXPECT_EQ(r.out, kStage12);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(
        command_lines(module),
        concat({{ext_csd_read()}, vendor_sequence(), {ext_csd_read()}, ffu_download(listed)}));
    EXPECT_NE(module.show().find("revision: interim"), std::string::npos) << module.show();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ImageChangedAfterTheCheck,
    ::testing::Values(SwapCase{"RenameOverBeforeSend", Moment::BeforeSend, Change::RenameOver},
                      SwapCase{"InPlaceBeforeSend", Moment::BeforeSend, Change::InPlace},
                      SwapCase{"TruncateBeforeSend", Moment::BeforeSend, Change::Truncate},
                      SwapCase{"GrowBeforeSend", Moment::BeforeSend, Change::Grow},
                      SwapCase{"RenameOverDuringSend", Moment::DuringSend, Change::RenameOver},
                      SwapCase{"InPlaceDuringSend", Moment::DuringSend, Change::InPlace},
                      SwapCase{"TruncateDuringSend", Moment::DuringSend, Change::Truncate},
                      SwapCase{"GrowDuringSend", Moment::DuringSend, Change::Grow}),
    CaseName());

// ---- SHA256SUMS as sha256sum -c reads it ----

struct FormatCase {
    const char *name;
    // The file's bytes: {H} the image's digest, {U} the same in upper
    // case, {X} another digest, {N} the image's name, {F} the final image's
    // line as sha256sum writes it, {G} the same with a single blank (the
    // dry run checks the final image too).
    std::string manifest;
    bool confirmed;  // sha256sum -c prints "NAME: OK" and no FAILED line for it
    std::string why; // else: the refusal, expanded as the manifest
};

std::string expand(std::string text, const std::map<char, std::string> &values)
{
    for (size_t at; (at = text.find('{')) != std::string::npos;)
        text.replace(at, 3, values.at(text[at + 1]));
    return text;
}

// Whether `sha256sum -c` in dir confirms the image `name`: a line
// "NAME: OK" (or "./NAME: OK") and none saying it FAILED.
bool sha256sum_confirms(const std::string &dir, const std::string &name)
{
    e2e::RunResult r = e2e::run({"sha256sum", "-c", "SHA256SUMS"}, dir);
    std::istringstream lines(r.out);
    bool ok = false, failed = false;
    for (std::string line; std::getline(lines, line);) {
        const std::string listed = line.rfind("./", 0) == 0 ? line.substr(2) : line;
        ok = ok || listed == name + ": OK";
        failed = failed || listed.rfind(name + ": FAILED", 0) == 0;
    }
    return ok && !failed;
}

// The dry run's manifest line: "pass" or "fail", then its detail.
std::string manifest_check(const std::string &out)
{
    const std::string head = "  manifest ";
    size_t at = out.find("\n" + head);
    if (at == std::string::npos)
        return "";
    at += 1 + head.size();
    at = out.find_first_not_of(' ', at);
    return out.substr(at, out.find('\n', at) - at);
}

// The dry run reads each image once for both its size line and
// SHA256SUMS: the kernel reports every open of the two image files.
TEST(DryRunWithManifest, OpensEachImageOnce)
{
    e2e::VirtualModule module;
    write_manifest(module.dir() + "/SHA256SUMS",
                   {{kInterim4G, module.image(kInterim4G)}, {kFinal4G, module.image(kFinal4G)}});
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    std::map<int, std::string> names;
    for (const std::string &name : {kInterim4G, kFinal4G})
        names[inotify_add_watch(watch, (module.dir() + "/" + name).c_str(), IN_OPEN)] = name;

    e2e::RunResult r = module.run(e2e::mendora(), {"--dry-run", module.state()});
    ASSERT_NE(manifest_check(r.out).rfind("pass ", 0), std::string::npos) << r.out;

    std::map<std::string, int> opens;
    alignas(inotify_event) char buf[4096];
    for (ssize_t got; (got = read(watch, buf, sizeof(buf))) > 0;) {
        for (char *at = buf; at < buf + got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            opens[names.at(event->wd)]++;
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(watch);
    EXPECT_EQ(opens, (std::map<std::string, int>{{kInterim4G, 1}, {kFinal4G, 1}}));
}

using ManifestFormat = CaseTest<FormatCase>;

// Each SHA256SUMS beside the interim image is read by sha256sum -c and by
// mendora: the dry run passes it and the run sends the image exactly when
// sha256sum -c confirms the image; otherwise both refuse it with the same
// reason, which names what is wrong with the file.
TEST_P(ManifestFormat, AcceptedExactlyWhenSha256sumConfirmsTheImage)
{
    const FormatCase &c = GetParam();
    e2e::VirtualModule module;
    const std::string sums = module.dir() + "/SHA256SUMS";
    std::string digest = sha256_hex(module.image(kInterim4G)), upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const Bytes final_image = module.image(kFinal4G);
    write_manifest(sums, {{kFinal4G, final_image}});
    const std::string final_line = e2e::read_file(sums);
    const std::map<char, std::string> values = {
        {'H', digest},
        {'U', upper},
        {'X', sha256_hex(pattern(5000, 3))},
        {'N', kInterim4G},
        {'F', final_line},
        {'G', sha256_hex(final_image) + " " + kFinal4G + "\n"}};
    const std::string content = expand(c.manifest, values);
    const std::string why = expand(c.why, values);
    std::ofstream(sums, std::ios::binary | std::ios::trunc) << content;

    ASSERT_EQ(sha256sum_confirms(module.dir(), kInterim4G), c.confirmed) << content;

    e2e::RunResult dry = module.run(e2e::mendora(), {"--dry-run", module.state()});
    e2e::RunResult run = module.mendora();
    const std::string check = manifest_check(dry.out);
    if (c.confirmed) {
        EXPECT_EQ(check.rfind("pass ", 0), 0u) << dry.out;
        EXPECT_EQ(run.out, kStage12);
        EXPECT_EQ(run.exit_code, 0);
        return;
    }
    EXPECT_EQ(check, "fail  " + why) << dry.out;
    EXPECT_EQ(run.out, "MENDORA: " + why + "; the stage was not started\n");
    EXPECT_EQ(run.exit_code, 65);
}

const std::string kNoLine = "SHA256SUMS has no properly formatted line (line 1: not a SHA-256 "
                            "digest (64 hex digits) and a file name)";

INSTANTIATE_TEST_SUITE_P(
    Formats, ManifestFormat,
    ::testing::Values(
        FormatCase{"TwoBlanks", "{H}  {N}\n{F}", true, ""},
        FormatCase{"BinaryMarker", "{H} *{N}\n{F}", true, ""},
        FormatCase{"Crlf", "{H}  {N}\r\n{F}", true, ""},
        FormatCase{"BinaryMarkerCrlf", "{F}{H} *{N}\r\n", true, ""},
        FormatCase{"NoLastLineEnd", "{F}{H}  {N}", true, ""},
        FormatCase{"UpperCaseDigest", "{U}  {N}\n{F}", true, ""},
        FormatCase{"DotSlash", "{H}  ./{N}\n{F}", true, ""},
        FormatCase{"LeadingBlanks", " \t{H}  {N}\n{F}", true, ""},
        FormatCase{"CommentAndEmptyLines", "# maker's list\n\n\r\n{H}  {N}\n{F}", true, ""},
        FormatCase{"SingleBlank", "{H} {N}\n{G}", true, ""},
        FormatCase{"Tab", "{H}\t{N}\n{G}", true, ""},
        FormatCase{"BsdTag", "SHA256 ({N}) = {H}\n{F}", true, ""},
        FormatCase{"EscapedLine", "\\{H}  {N}\n{F}", true, ""},
        FormatCase{"SameDigestTwice", "{H}  {N}\n{H}  ./{N}\n{F}", true, ""},
        FormatCase{"ImproperLineElsewhere", "{H}  {N}\nnot a checksum\n{F}", true, ""},
        FormatCase{"Empty", "", false, "SHA256SUMS holds no checksum line"},
        FormatCase{"OnlyComments", "# nothing\n\n", false, "SHA256SUMS holds no checksum line"},
        FormatCase{"DigestTooLong", "{H}0  {N}\n", false, kNoLine},
        FormatCase{"OtherDigest", "{X}  {N}\n", false,
                   "{N} does not match SHA256SUMS (sha256 {H}, listed {X})"},
        FormatCase{"BlanksOnly", "  \n{H}0  {N}\n", false, kNoLine},
        FormatCase{"CommentAfterBlank", " # {H}  {N}\n", false, kNoLine},
        FormatCase{"LowerCaseTag", "sha256 ({N}) = {H}\n", false, kNoLine},
        FormatCase{"BadEscape", "\\{H}  {N}\\q\n", false,
                   "SHA256SUMS has no properly formatted line (line 1: a backslash in the file "
                   "name other than \\\\, \\n or \\r)"},
        FormatCase{"ImageOnAnImproperLine", "{F}{H}0  {N}\n", false,
                   kInterim4G + " is on no properly formatted line of SHA256SUMS (line 2: not a "
                                "SHA-256 digest (64 hex digits) and a file name)"},
        FormatCase{"SingleBlankAfterTwo", "{F}{H} {N}\n", false,
                   kInterim4G + " is on no properly formatted line of SHA256SUMS (line 2: one "
                                "blank after the digest, where an earlier line has two)"},
        FormatCase{"TwoCarriageReturns", "{H}  {N}\r\r\n", false,
                   kInterim4G + " is not listed in SHA256SUMS"},
        FormatCase{"TwoDifferentDigests", "{H}  {N}\n{X} *{N}\n", false,
                   kInterim4G + " is listed twice in SHA256SUMS with different digests (lines 1 "
                                "and 2)"},
        FormatCase{"TwoDifferentDigestsFirstWrong", "{X}  ./{N}\n{H}  {N}\n", false,
                   kInterim4G + " is listed twice in SHA256SUMS with different digests (lines 1 "
                                "and 2)"}),
    CaseName());

} // namespace
