// SPDX-License-Identifier: MIT
// Bad input for mendora, lockscan and emmcsim: device paths that are no
// device, image files that are no image, working directories at the edge of
// mendora's buffer, and health pages at the limits of their fields. Each
// gets its exact output and exit status, and a run that stopped half-way
// must leave a device the next good run takes further.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/reliability/lifecycle.h"
#include "tests/support/case_name.h"
#include "tests/support/e2e.h"

namespace reliability
{
namespace
{

namespace fs = std::filesystem;

const char kInterimImage[] = "FW_4G_00_FFU_v2u70r082744a7d8.bin";
const std::string kStage1 = "MENDORA: Executing step 1 ... OK\n";
const std::string kStage12 = kStage1 + "MENDORA: Executing step 2 ... OK\n";
const std::string kUnknownRisk =
    "This eMMC's health report could not be read completely; its PWP Risk is unknown.\n\n";

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string revision(const e2e::VirtualModule &module)
{
    std::string show = module.show();
    return show.substr(0, show.find('\n'));
}

// ---------------------------------------------------------------------------
// A device path that is no device.

// Paths that name no device: an empty path, a directory, a FIFO, 5,000
// characters, and regular files that are no state file (empty, 16 MiB).
enum class PathKind { Empty, Directory, Fifo, TooLong, EmptyFile, HugeFile };
enum class Tool { Mendora, Lockscan, EmmcsimShow, EmmcsimCreate };

struct PathCase {
    const char *name;
    PathKind kind;
    Tool tool;
    int exit_code;
    const char *out; // "@" stands for the path
    const char *err; // for emmcsim: the start of its message, "@" for the path
};

void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadDevicePath : public ::testing::TestWithParam<PathCase>
{
};

std::string make_path(PathKind kind, const e2e::TempDir &dir)
{
    switch (kind) {
    case PathKind::Empty:
        return "";
    case PathKind::Directory:
        return dir.path();
    case PathKind::Fifo: {
        std::string fifo = dir.file("fifo");
        if (::mkfifo(fifo.c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo failed");
        return fifo;
    }
    case PathKind::TooLong:
        return dir.path() + "/" + std::string(5000 - dir.path().size() - 1, 'p');
    case PathKind::EmptyFile:
    case PathKind::HugeFile: {
        std::string file = dir.file("module.emmc");
        std::ofstream{file};
        fs::resize_file(file, kind == PathKind::HugeFile ? 16u << 20 : 0);
        return file;
    }
    }
    return "";
}

TEST_P(BadDevicePath, IsRefusedWithItsMessage)
{
    const PathCase &c = GetParam();
    e2e::TempDir dir;
    e2e::VirtualModule module;
    std::string path = make_path(c.kind, dir);
    ASSERT_TRUE(c.kind != PathKind::TooLong || path.size() == 5000);

    e2e::RunResult r;
    switch (c.tool) {
    case Tool::Mendora:
        r = module.run(e2e::mendora(), {path});
        break;
    case Tool::Lockscan:
        r = module.run(e2e::lockscan(), {path});
        break;
    case Tool::EmmcsimShow:
        r = e2e::run({e2e::emmcsim(), "show", path});
        break;
    case Tool::EmmcsimCreate:
        r = e2e::run({e2e::emmcsim(), "create", path});
        break;
    }
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, replace_all(c.out, "@", path));
    std::string err = replace_all(c.err, "@", path);
    EXPECT_EQ(r.err.substr(0, err.size()), err);
    // Whatever the path named is still what it was.
    if (c.kind == PathKind::Fifo) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    if (c.kind == PathKind::Directory) {
        EXPECT_TRUE(fs::is_directory(path));
    }
    if (c.kind == PathKind::EmptyFile || c.kind == PathKind::HugeFile) {
        EXPECT_EQ(e2e::read_file(path),
                  std::string(c.kind == PathKind::HugeFile ? 16u << 20 : 0, '\0'));
    }
}

// On a FIFO or a regular file the open succeeds, but no command reaches a
// device: every ioctl fails as on any file that is not an MMC block device.
const char kLockscanOnNoDevice[] =
    "DARE eMMC : CMD56 Arg:0x00000011 Rsp0:0x00000000 Rsp1:0x00000000 Rsp2:0x00000000 "
    "Rsp3:0x00000000\n"
    "dare_emmc_health_command error : -1, arg : 0x00000011\n"
    "DARE eMMC : CMD56 Arg:0x00000021 Rsp0:0x00000000 Rsp1:0x00000000 Rsp2:0x00000000 "
    "Rsp3:0x00000000\n"
    "dare_emmc_health_command error : -1, arg : 0x00000021\n"
    "DARE eMMC : CMD56 Arg:0x00000043 Rsp0:0x00000000 Rsp1:0x00000000 Rsp2:0x00000000 "
    "Rsp3:0x00000000\n"
    "dare_emmc_health_command error : -1, arg : 0x00000043\n"
    "ioctl: MMC_SEND_EXT_CSD error : -1\n"
    "dare_emmc_read_extcsd Fail.\n";

const PathCase kPathCases[] = {
    {"mendora_empty", PathKind::Empty, Tool::Mendora, 255, "@ open error\n", ""},
    {"mendora_directory", PathKind::Directory, Tool::Mendora, 255, "@ open error\n", ""},
    {"mendora_fifo", PathKind::Fifo, Tool::Mendora, 0,
     "ioctl: MMC_SEND_EXT_CSD error : -1\ndare_emmc_read_extcsd Fail\n", ""},
    {"mendora_5000_chars", PathKind::TooLong, Tool::Mendora, 255, "@ open error\n", ""},
    {"lockscan_empty", PathKind::Empty, Tool::Lockscan, 255, "@ open error\n", ""},
    {"lockscan_directory", PathKind::Directory, Tool::Lockscan, 255, "@ open error\n", ""},
    {"lockscan_fifo", PathKind::Fifo, Tool::Lockscan, 0, kLockscanOnNoDevice, ""},
    {"lockscan_5000_chars", PathKind::TooLong, Tool::Lockscan, 255, "@ open error\n", ""},
    {"mendora_empty_file", PathKind::EmptyFile, Tool::Mendora, 0,
     "ioctl: MMC_SEND_EXT_CSD error : -1\ndare_emmc_read_extcsd Fail\n", ""},
    {"mendora_16_MiB_file", PathKind::HugeFile, Tool::Mendora, 0,
     "ioctl: MMC_SEND_EXT_CSD error : -1\ndare_emmc_read_extcsd Fail\n", ""},
    {"lockscan_empty_file", PathKind::EmptyFile, Tool::Lockscan, 0, kLockscanOnNoDevice, ""},
    {"lockscan_16_MiB_file", PathKind::HugeFile, Tool::Lockscan, 0, kLockscanOnNoDevice, ""},
    {"show_empty_file", PathKind::EmptyFile, Tool::EmmcsimShow, 1, "",
     "emmcsim show: @ is not an emmcsim state file (wrong magic)"},
    {"show_16_MiB_file", PathKind::HugeFile, Tool::EmmcsimShow, 1, "",
     "emmcsim show: @ is not an emmcsim state file (wrong magic)"},
    {"create_over_a_file", PathKind::HugeFile, Tool::EmmcsimCreate, 1, "",
     "emmcsim create: @ already exists (use --force to overwrite it)"},
    {"show_empty", PathKind::Empty, Tool::EmmcsimShow, 1, "",
     "emmcsim show: cannot open state file : No such file or directory"},
    {"show_directory", PathKind::Directory, Tool::EmmcsimShow, 1, "",
     "emmcsim show: cannot open state file @: Is a directory"},
    {"show_fifo", PathKind::Fifo, Tool::EmmcsimShow, 1, "",
     "emmcsim show: @ is not an emmcsim state file (wrong magic)"},
    {"show_5000_chars", PathKind::TooLong, Tool::EmmcsimShow, 1, "",
     "emmcsim show: cannot open state file @: File name too long"},
    {"create_empty", PathKind::Empty, Tool::EmmcsimCreate, 1, "",
     "emmcsim create: cannot create state file : No such file or directory"},
    {"create_directory", PathKind::Directory, Tool::EmmcsimCreate, 1, "",
     "emmcsim create: @ already exists (use --force to overwrite it)"},
    {"create_fifo", PathKind::Fifo, Tool::EmmcsimCreate, 1, "",
     "emmcsim create: @ already exists (use --force to overwrite it)"},
    {"create_5000_chars", PathKind::TooLong, Tool::EmmcsimCreate, 1, "",
     "emmcsim create: cannot create state file @: File name too long"},
};

INSTANTIATE_TEST_SUITE_P(Paths, BadDevicePath, ::testing::ValuesIn(kPathCases), CaseName());

// ---------------------------------------------------------------------------
// An interim image file that is no image. The download either refuses it
// before sending anything or sends it all; either way the next run with
// the proper image takes the device to the interim firmware.

enum class ImageKind { Directory, SymlinkLoop, NoPermission, Empty, Huge };

struct ImageCase {
    const char *name;
    ImageKind kind;
    const char *step2; // after the step-2 prompt; "@" stands for the image path
};

void PrintTo(const ImageCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadImage : public ::testing::TestWithParam<ImageCase>
{
};

void make_image(ImageKind kind, const std::string &path)
{
    switch (kind) {
    case ImageKind::Directory:
        fs::create_directory(path);
        break;
    case ImageKind::SymlinkLoop:
        fs::create_symlink(path, path);
        break;
    case ImageKind::NoPermission:
        std::ofstream(path) << "image";
        fs::permissions(path, fs::perms::none);
        break;
    case ImageKind::Empty:
        std::ofstream{path};
        break;
    case ImageKind::Huge: {
        std::ofstream f(path, std::ios::binary);
        std::string block(1 << 20, '\x5a');
        for (int i = 0; i < 16; ++i)
            f << block;
        break;
    }
    }
}

TEST_P(BadImage, FailsOrPassesCleanlyAndTheNextRunGoesOn)
{
    const ImageCase &c = GetParam();
    if (c.kind == ImageKind::NoPermission && ::geteuid() == 0)
        GTEST_SKIP() << "root reads a file without permissions";
    // No busy polls: the 16 MiB image alone is some 160000 commands.
    e2e::VirtualModule module({"--image-size", "2048", "--busy-polls", "0"});
    const std::string image = module.dir() + "/" + kInterimImage;
    const std::string saved = module.dir() + "/interim.saved";
    fs::rename(image, saved);
    make_image(c.kind, image);

    e2e::RunResult r = module.mendora();
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kStage1 + "MENDORA: Executing step 2 ... " + replace_all(c.step2, "@", image));
    EXPECT_EQ(revision(module), "revision: blank");

    fs::remove(image);
    fs::rename(saved, image);
    r = module.mendora();
    EXPECT_EQ(r.out, kStage12);
    EXPECT_EQ(revision(module), "revision: interim");
}

const ImageCase kImageCases[] = {
    {"directory", ImageKind::Directory, "ERROR: stat @:\nFAIL\n"},
    {"symlink_loop", ImageKind::SymlinkLoop, "ERROR: open @:\nFAIL\n"},
    {"no_permission", ImageKind::NoPermission, "ERROR: open @:\nFAIL\n"},
    {"empty", ImageKind::Empty, "ERROR: read @:\nFAIL\n"},
    {"16_MiB", ImageKind::Huge, "OK\n"},
};

INSTANTIATE_TEST_SUITE_P(Images, BadImage, ::testing::ValuesIn(kImageCases), CaseName());

// ---------------------------------------------------------------------------
// mendora's working directory: 259 characters fit its 260-byte buffer with
// the NUL, 260 do not.

std::string directory_of_length(const e2e::TempDir &base, size_t length)
{
    std::string path = base.path();
    while (path.size() < length) {
        size_t room = length - path.size() - 1; // the slash
        path += "/" + std::string(std::min<size_t>(room, 200), 'w');
        if (room > 200 && length - path.size() < 2)
            path.pop_back(); // never leave room for just a slash
        fs::create_directory(path);
    }
    return path;
}

TEST(LongWorkingDirectory, OfExactly259CharactersIsUsed)
{
    e2e::VirtualModule module({"--image-size", "2048"});
    e2e::TempDir base;
    std::string cwd = directory_of_length(base, 259);
    ASSERT_EQ(cwd.size(), 259u);
    fs::copy_file(module.dir() + "/" + kInterimImage, cwd + "/" + kInterimImage);

    e2e::RunResult r = module.run(e2e::mendora(), {module.state()}, cwd);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kStage12);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(revision(module), "revision: interim");
}

TEST(LongWorkingDirectory, Of260CharactersStopsBeforeStep2AndTheNextRunGoesOn)
{
    e2e::VirtualModule module({"--image-size", "2048"});
    e2e::TempDir base;
    std::string cwd = directory_of_length(base, 260);
    ASSERT_EQ(cwd.size(), 260u);

    e2e::RunResult r = module.run(e2e::mendora(), {module.state()}, cwd);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, kStage1);
    EXPECT_EQ(r.err, "getcwd() error: Numerical result out of range\n");

    // lockscan does not care where it runs.
    r = module.run(e2e::lockscan(), {module.state()}, cwd);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "This eMMC is at risk of Forced Read Only Mode.\n"
                     "Please execute Mendora to fix this issue.\n\n");

    r = module.mendora();
    EXPECT_EQ(r.out, kStage12);
    EXPECT_EQ(revision(module), "revision: interim");
}

// ---------------------------------------------------------------------------
// Health pages at the limits of their fields: 255 pages per table and 65535
// entries. lockscan reads the 16 pages its buffers hold and cannot judge
// the risk.

TEST(HealthPagesAtTheirLimits, AreReadAsFarAsTheBuffersGoAndTheRiskIsUnknown)
{
    e2e::TempDir dir;
    std::string report = dir.file("health.txt");
    std::ofstream(report) << "page 0x43\n0: ff 00 ff ff\npage 0x11\n4: ff ff\n";
    e2e::VirtualModule module({"--health", report});

    e2e::RunResult r = module.lockscan();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kUnknownRisk);
    EXPECT_EQ(commands_of(module.trace()).size(), 3u + 3u * 16u + 1u);

    // The report is no concern of mendora's.
    r = module.mendora();
    EXPECT_EQ(r.out, kStage12);
}

} // namespace
} // namespace reliability
