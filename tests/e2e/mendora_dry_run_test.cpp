// SPDX-License-Identifier: MIT
// mendora --dry-run: in every state it reads EXT_CSD once and sends nothing
// else, names the stage a run would perform and the image it would send,
// and says "not ready" with every failed check as its reason. The virtual
// eMMC is a regular file, so its whole-disk check always fails; block nodes
// made with mknod and a sysfs and mount table of the test's own making show
// the checks of partitions, MMC cards and mounts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/e2e/json_e2e.h"
#include "tests/e2e/mendora_e2e.h"
#include "tests/support/case_name.h"
#include "tests/support/sysroot_fixture.h"

namespace
{

using namespace mendora_e2e;
using namespace json_e2e;
namespace fs = std::filesystem;

// check id -> result
std::map<std::string, std::string> results(const json &doc)
{
    std::map<std::string, std::string> by_id;
    for (const json &check : doc["preflight"]["checks"])
        by_id[check["id"]] = check["result"];
    return by_id;
}

std::string detail(const json &doc, const std::string &id)
{
    for (const json &check : doc["preflight"]["checks"]) {
        if (check["id"] == id)
            return check["detail"];
    }
    return "";
}

// Whether this process has CAP_SYS_RAWIO (bit 17 of CapEff): the suite also
// runs as a normal user, whose dry runs fail that check as well.
bool have_cap_sys_rawio()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) == 0)
            return ((std::stoull(line.substr(7), nullptr, 16) >> 17) & 1) != 0;
    }
    return false;
}

std::string cap_check()
{
    return have_cap_sys_rawio() ? "pass" : "fail";
}

struct StateCase {
    const char *name;
    const char *status;
    const char *rev;
    const char *stage;
    const char *stage_check; // "pass" when a stage is due
    std::string image;       // "" when the stage sends none
    bool final_checked;      // a later stage sends the final image
};

using DryRunStates = CaseTest<StateCase>;

TEST_P(DryRunStates, ReadsTheStateOnceAndTellsWhatARunWouldDo)
{
    const StateCase &c = GetParam();
    e2e::VirtualModule module;
    module.set({"--rev", c.rev, "--status", c.status});
    module.clear_trace();

    e2e::RunResult text = module.run(e2e::mendora(), {"--dry-run", module.state()});
    e2e::RunResult r = module.run(e2e::mendora(), {"--dry-run", "--json", module.state()});
    json doc = document(r, "mendora-1");

    EXPECT_EQ(trace(module), (Lines{ext_csd_read(), ext_csd_read()})) << "EXT_CSD reads only";
    const bool nothing_due = std::string(c.stage_check) == "info";
    EXPECT_EQ(text.exit_code, nothing_due ? 2 : 1);
    EXPECT_EQ(doc["outcome"], nothing_due ? "nothing-due" : "not-ready");
    EXPECT_EQ(doc["exit_status"], text.exit_code);
    EXPECT_TRUE(doc["dry_run"]);
    EXPECT_EQ(doc["stage"]["id"], c.stage);
    EXPECT_EQ(doc["stage"]["steps"], json::array());
    EXPECT_EQ(strings(doc["output"]), lines_of(text.out));
    const std::string stage_reason =
        std::string(c.stage_check) == "fail" ? "  stage: " + detail(doc, "stage") + "\n" : "";
    const std::string cap_reason =
        have_cap_sys_rawio() ? "" : "  cap-sys-rawio: " + detail(doc, "cap-sys-rawio") + "\n";
    if (nothing_due) {
        EXPECT_EQ(text.out.substr(text.out.rfind("\nnothing due")),
                  "\nnothing due: this eMMC has been recovered\n");
    } else {
        EXPECT_EQ(text.out.substr(text.out.rfind("\nnot ready:\n")),
                  "\nnot ready:\n" + stage_reason + "  whole-disk: " + detail(doc, "whole-disk") +
                      "\n" + cap_reason);
    }
    std::map<std::string, std::string> checks = results(doc);
    EXPECT_EQ(checks["open"], "pass");
    EXPECT_EQ(checks["lock"], "pass");
    EXPECT_EQ(checks["ext-csd"], "pass");
    EXPECT_EQ(checks["stage"], c.stage_check);
    EXPECT_EQ(checks["whole-disk"], "fail");
    EXPECT_EQ(detail(doc, "whole-disk")
                  .rfind(module.state() + " is not a block device (a regular file)", 0),
              0u);
    EXPECT_EQ(checks["cap-sys-rawio"], cap_check());

    // Steps 1 to 3 are followed by step 4: its image is checked as well.
    EXPECT_EQ(checks["final-image"], c.final_checked ? "pass" : "skip");
    const json &image = doc["preflight"]["image"];
    if (c.image.empty()) {
        EXPECT_TRUE(image.is_null());
        EXPECT_NE(checks["image"], "fail");
        return;
    }
    EXPECT_EQ(checks["image"], "pass");
    const Bytes bytes = module.image(c.image);
    EXPECT_EQ(image["path"], module.dir() + "/" + c.image);
    EXPECT_TRUE(image["exists"] && image["regular_file"] && image["readable"]);
    EXPECT_TRUE(image["error"].is_null());
    EXPECT_EQ(image["size"], bytes.size());
    EXPECT_EQ(image["sha256"], sha256_hex(bytes));
    EXPECT_EQ(doc["stage"]["image"], image["path"]);
}

INSTANTIATE_TEST_SUITE_P(
    States, DryRunStates,
    ::testing::Values(StateCase{"Blank", "0", "blank", "first-stage", "pass", kInterim4G, true},
                      StateCase{"Interim", "0", "interim", "power-off-notification", "pass", "",
                                true},
                      StateCase{"Patched", "1", "interim", "final-stage", "pass", kFinal4G, false},
                      StateCase{"Recovered", "3", "final", "recovered", "info", "", false},
                      StateCase{"Failed", "2", "blank", "repair-failed", "fail", "", false},
                      StateCase{"NoRow", "4", "interim", "none", "fail", "", false}),
    CaseName());

struct ImageCase {
    const char *name;
    const char *error;
    bool exists, regular_file;
};

using DryRunImage = CaseTest<ImageCase>;

// The image in place of the interim firmware: missing, a directory, a FIFO
// (never opened, so the dry run cannot hang on it), or unreadable for a
// user that is not root, who also lacks CAP_SYS_RAWIO.
TEST_P(DryRunImage, SaysWhyTheImageCannotBeSent)
{
    const ImageCase &c = GetParam();
    e2e::VirtualModule module;
    const std::string image = module.dir() + "/" + kInterim4G;
    const std::string kind = c.name;
    std::vector<std::string> argv = {e2e::mendora(), "--dry-run", "--json", module.state()};
    fs::remove(image);
    if (kind == "Directory") {
        fs::create_directory(image);
    } else if (kind == "Fifo") {
        ASSERT_EQ(mkfifo(image.c_str(), 0644), 0);
    } else if (kind == "Unreadable") {
        if (!e2e::emulator().empty())
            GTEST_SKIP() << "setpriv is a build-machine program";
        if (geteuid() != 0)
            GTEST_SKIP() << "running as another user needs root";
        write_file(image, pattern(1000));
        fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(module.dir(), fs::perms::all);
        fs::permissions(module.state(), fs::perms::all);
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }

    e2e::RunResult r = module.run(argv.at(0), {argv.begin() + 1, argv.end()});
    json doc = document(r, "mendora-1");

    const json &report = doc["preflight"]["image"];
    EXPECT_EQ(report["error"], c.error);
    EXPECT_EQ(report["exists"], c.exists);
    EXPECT_EQ(report["regular_file"], c.regular_file);
    EXPECT_FALSE(report["readable"]);
    EXPECT_TRUE(report["sha256"].is_null());
    EXPECT_EQ(detail(doc, "image"), image + ": " + c.error);
    std::vector<std::string> reasons = strings(doc["preflight"]["reasons"]);
    EXPECT_NE(std::find(reasons.begin(), reasons.end(), "image: " + image + ": " + c.error),
              reasons.end());
    EXPECT_EQ(results(doc)["cap-sys-rawio"], kind == "Unreadable" ? "fail" : cap_check());
}

INSTANTIATE_TEST_SUITE_P(
    Images, DryRunImage,
    ::testing::Values(ImageCase{"Missing", "no such file", false, false},
                      ImageCase{"Directory", "not a regular file (a directory)", true, false},
                      ImageCase{"Fifo", "not a regular file (a FIFO)", true, false},
                      ImageCase{"Unreadable", "not readable by this user: permission denied", true,
                                true}),
    CaseName());

struct RefusalCase {
    const char *name;
    void (*setup)(const e2e::VirtualModule &module);
    const char *check;  // the check that fails
    std::string detail; // a part of its detail
};

using DryRunRefusal = CaseTest<RefusalCase>;

std::string in_dir(const e2e::VirtualModule &module, const std::string &name)
{
    return module.dir() + "/" + name;
}

// What would make the run fail after it has sent something: each is its
// own failed check with its reason, listed under "not ready", on the
// virtual eMMC as well.
TEST_P(DryRunRefusal, SaysNotReadyWithTheReason)
{
    const RefusalCase &c = GetParam();
    e2e::VirtualModule module;
    c.setup(module);
    module.clear_trace();

    e2e::RunResult text = module.run(e2e::mendora(), {"--dry-run", module.state()});
    json doc =
        document(module.run(e2e::mendora(), {"--dry-run", "--json", module.state()}), "mendora-1");

    EXPECT_EQ(trace(module), (Lines{ext_csd_read(), ext_csd_read()})) << "EXT_CSD reads only";
    EXPECT_EQ(text.exit_code, 1);
    EXPECT_EQ(doc["outcome"], "not-ready");
    EXPECT_EQ(results(doc)[c.check], "fail");
    const std::string why = detail(doc, c.check);
    EXPECT_NE(why.find(c.detail), std::string::npos) << why;
    EXPECT_NE(text.out.find("\nnot ready:\n"), std::string::npos);
    EXPECT_NE(text.out.find("\n  " + std::string(c.check) + ": " + why + "\n"), std::string::npos)
        << text.out;
}

constexpr uintmax_t k4GiB = uintmax_t{1} << 32;

void resize_interim(const e2e::VirtualModule &module, uintmax_t size)
{
    const std::string image = in_dir(module, kInterim4G);
    fs::resize_file(image, 0);
    fs::resize_file(image, size); // sparse: nothing is written
}

void manifest(const e2e::VirtualModule &module,
              const std::vector<std::pair<std::string, Bytes>> &entries)
{
    write_manifest(in_dir(module, "SHA256SUMS"), entries);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DryRunRefusal,
    ::testing::Values(
        RefusalCase{"FfuNotSupported",
                    [](const e2e::VirtualModule &m) {
                        m.set({"--byte", "493=0"});
                    },
                    "ffu-supported", "does not support FFU"},
        RefusalCase{"UpdatesDisabled",
                    [](const e2e::VirtualModule &m) {
                        m.set({"--byte", "169=1"});
                    },
                    "fw-update-enabled", "disabled for good"},
        RefusalCase{"EmptyImage", [](const e2e::VirtualModule &m) { resize_interim(m, 0); },
                    "image", "empty (0 bytes)"},
        RefusalCase{"ImageOf4GiB", [](const e2e::VirtualModule &m) { resize_interim(m, k4GiB); },
                    "image",
                    "4294967296 bytes, more than the download can send (at most "
                    "4294966784)"},
        RefusalCase{"ImageWhoseCountWouldWrap",
                    [](const e2e::VirtualModule &m) { resize_interim(m, k4GiB - 511); }, "image",
                    "more than the download can send"},
        RefusalCase{"FinalImageMissingAtTheFirstStage",
                    [](const e2e::VirtualModule &m) { fs::remove(in_dir(m, kFinal4G)); },
                    "final-image", kFinal4G + ": no such file"},
        RefusalCase{
            "ImageOtherThanListed",
            [](const e2e::VirtualModule &m) {
                manifest(m, {{kInterim4G, m.image(kInterim4G)}, {kFinal4G, m.image(kFinal4G)}});
                write_file(in_dir(m, kInterim4G), pattern(1000, 9));
            },
            "manifest", kInterim4G + " does not match SHA256SUMS"},
        RefusalCase{"FinalImageNotListed",
                    [](const e2e::VirtualModule &m) {
                        manifest(m, {{kInterim4G, m.image(kInterim4G)}});
                    },
                    "manifest", kFinal4G + " is not listed in SHA256SUMS"},
        // A 16 GB part: 0x01D5A000 sectors, least significant byte first.
        RefusalCase{"UnknownCapacity",
                    [](const e2e::VirtualModule &m) {
                        m.set({"--byte", "212=0x00", "--byte", "213=0xa0", "--byte", "214=0xd5",
                               "--byte", "215=0x01"});
                    },
                    "capacity",
                    "SEC_COUNT 30777344 sectors is neither the 4G part's nor the 8G part's; the "
                    "run would send the 8G image"}),
    CaseName());

struct CapacityCase {
    const char *name;
    unsigned sec_count; // EXT_CSD bytes 212..215, least significant first
    const char *result;
    std::string detail;
};

using DryRunCapacity = CaseTest<CapacityCase>;

// Only the exact sector counts of the two known parts pass; any other
// count is named with the image a run would send it, which the run picks
// by bytes 213 and 214 alone.
TEST_P(DryRunCapacity, PassesOnlyTheKnownParts)
{
    const CapacityCase &c = GetParam();
    e2e::VirtualModule module;
    std::vector<std::string> bytes;
    for (unsigned i = 0; i < 4; ++i) {
        bytes.push_back("--byte");
        bytes.push_back(std::to_string(212 + i) + "=" +
                        std::to_string((c.sec_count >> (8 * i)) & 0xff));
    }
    module.set(bytes);

    json doc =
        document(module.run(e2e::mendora(), {"--dry-run", "--json", module.state()}), "mendora-1");

    EXPECT_EQ(results(doc)["capacity"], c.result);
    EXPECT_EQ(detail(doc, "capacity"), c.detail);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, DryRunCapacity,
    ::testing::Values(
        CapacityCase{"Known4G", 0x00748000, "pass", "SEC_COUNT 7634944 sectors: the 4G part"},
        CapacityCase{"Known8G", 0x00E90000, "pass", "SEC_COUNT 15269888 sectors: the 8G part"},
        CapacityCase{"HighByteOn4G", 0x01748000, "fail",
                     "SEC_COUNT 24412160 sectors is neither the 4G part's nor the 8G part's; the "
                     "run would send the 4G image"},
        CapacityCase{"OneAbove4G", 0x00748001, "fail",
                     "SEC_COUNT 7634945 sectors is neither the 4G part's nor the 8G part's; the "
                     "run would send the 4G image"},
        CapacityCase{"OneAbove8G", 0x00E90001, "fail",
                     "SEC_COUNT 15269889 sectors is neither the 4G part's nor the 8G part's; the "
                     "run would send the 8G image"}),
    CaseName());

// The EXT_CSD read's own failure line comes after the report's first line,
// in the text and in the document's copy of it.
TEST(DryRunOutput, ExtCsdFailureFollowsTheHeader)
{
    e2e::VirtualModule module;
    module.fault({"--cmd", "8", "--ret", "-1"});
    e2e::RunResult text = module.run(e2e::mendora(), {"--dry-run", module.state()});
    module.fault({"--cmd", "8", "--ret", "-1"});
    json doc =
        document(module.run(e2e::mendora(), {"--dry-run", "--json", module.state()}), "mendora-1");

    const Lines lines = lines_of(text.out);
    ASSERT_GE(lines.size(), 3u) << text.out;
    EXPECT_EQ(lines[0],
              "mendora --dry-run " + module.state() + " (sends nothing but one EXT_CSD read)");
    EXPECT_EQ(lines[1], "ioctl: MMC_SEND_EXT_CSD error : -1");
    EXPECT_EQ(lines[2].rfind("  open ", 0), 0u) << lines[2];
    EXPECT_EQ(strings(doc["output"]), lines);
    EXPECT_EQ(results(doc)["ext-csd"], "fail");
}

// Started in a directory that has since been removed, the dry run says
// so for every image and for the manifest, never that no image is due.
TEST(DryRunOutput, DeletedWorkingDirectory)
{
    if (!e2e::emulator().empty())
        GTEST_SKIP() << "the shell is a build-machine program";
    e2e::VirtualModule module;
    const std::string gone = module.dir() + "/gone";
    fs::create_directory(gone);

    e2e::RunResult r = module.run("/bin/sh",
                                  {"-c", "rmdir \"$PWD\" && exec \"$0\" --dry-run --json \"$1\"",
                                   e2e::mendora(), module.state()},
                                  gone);
    json doc = document(r, "mendora-1");

    std::map<std::string, std::string> checks = results(doc);
    EXPECT_EQ(checks["image"], "fail");
    EXPECT_EQ(detail(doc, "image"), "no working directory: no such file");
    EXPECT_EQ(checks["final-image"], "fail");
    EXPECT_EQ(checks["manifest"], "skip");
    EXPECT_EQ(detail(doc, "manifest"), "not possible: no working directory");
}

// With SHA256SUMS listing both images as they are, the check passes.
TEST(DryRunManifest, ListedImagesPass)
{
    e2e::VirtualModule module;
    manifest(module, {{kInterim4G, module.image(kInterim4G)}, {kFinal4G, module.image(kFinal4G)}});
    json doc =
        document(module.run(e2e::mendora(), {"--dry-run", "--json", module.state()}), "mendora-1");
    EXPECT_EQ(results(doc)["manifest"], "pass");
    EXPECT_EQ(detail(doc, "manifest"), kInterim4G + ", " + kFinal4G + " as listed in SHA256SUMS");
}

const char *const kRootRw = "21 1 250:1 / / rw,relatime shared:1 - ext4 /dev/mmcblk9p1 rw\n";
const char *const kRootRo = "21 1 250:1 / / ro,relatime shared:1 - ext4 /dev/mmcblk9p1 ro\n";
const char *const kOtherRw = "22 21 8:1 / /data rw,relatime shared:2 - ext4 /dev/sda1 rw\n";

struct NodeCase {
    const char *name;
    unsigned minor_no;
    void (*setup)(const e2e::SysrootFixture &root);
    const char *whole_disk, *no_rw_mount;
    std::string detail; // the start of no-rw-mount's detail, "" for any
};

using DryRunNode = CaseTest<NodeCase>;

// Major 250 names no device here, so the node does not open; the checks of
// the node and the system still run from the --sysroot fixture's sysfs,
// mount table and swap list.
TEST_P(DryRunNode, ChecksTheNodeAndTheMounts)
{
    const NodeCase &c = GetParam();
    e2e::SysrootFixture root;
    const std::string node = root.node("node", c.minor_no);
    if (node.empty())
        GTEST_SKIP() << "mknod is not permitted here";
    c.setup(root);

    e2e::RunResult r =
        run_program({e2e::mendora(), "--dry-run", "--json", "--sysroot", root.root(), node});
    json doc = document(r, "mendora-1");

    std::map<std::string, std::string> checks = results(doc);
    EXPECT_EQ(checks["open"], "fail");
    EXPECT_EQ(checks["ext-csd"], "skip");
    EXPECT_EQ(checks["whole-disk"], c.whole_disk);
    EXPECT_EQ(checks["mmc-disk"], "pass");
    EXPECT_EQ(checks["no-rw-mount"], c.no_rw_mount) << detail(doc, "no-rw-mount");
    EXPECT_EQ(checks["command-queueing"], "info");
    EXPECT_EQ(detail(doc, "command-queueing"),
              "on (cmdq_en 1): the kernel turns it off and on again around every MMC_IOC_CMD");
    EXPECT_EQ(detail(doc, "runtime-pm").rfind("power/control auto, runtime_status active", 0), 0u);
    if (std::string(c.whole_disk) == "fail") {
        EXPECT_EQ(detail(doc, "whole-disk").rfind(node + " is partition mmcblk9p1 of mmcblk9", 0),
                  0u)
            << detail(doc, "whole-disk");
    }
    EXPECT_EQ(detail(doc, "no-rw-mount").rfind(c.detail, 0), 0u) << detail(doc, "no-rw-mount");
    EXPECT_EQ(doc["outcome"], "not-ready");
}

void mounts(const e2e::SysrootFixture &root, const std::string &lines)
{
    root.mountinfo(lines);
}

// A mount point of `length` characters under /, each blank written as
// mountinfo escapes it ("\040").
std::string long_mount(size_t length, bool escaped)
{
    std::string point = "/";
    while (point.size() < length)
        point += escaped ? "a\\040" : "abcdefgh";
    return "30 21 250:2 / " + point + " rw,relatime shared:3 - ext4 /dev/mmcblk9p2 rw\n";
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, DryRunNode,
    ::testing::Values(
        NodeCase{"WholeDiskMountedReadOnly", 0,
                 [](const e2e::SysrootFixture &r) { mounts(r, std::string(kRootRo) + kOtherRw); },
                 "pass", "pass", "no partition of mmcblk9"},
        NodeCase{"WholeDiskMountedReadWrite", 0,
                 [](const e2e::SysrootFixture &r) { mounts(r, std::string(kRootRw) + kOtherRw); },
                 "pass", "fail", "in use read-write from mmcblk9: / (250:1)"},
        NodeCase{"Partition", 1, [](const e2e::SysrootFixture &r) { mounts(r, kOtherRw); }, "fail",
                 "pass", ""},
        // ProtectSystem= makes the unit's own view read-only; the file
        // system on the card is still written.
        NodeCase{"ReadOnlyOnlyInThisNamespace", 0,
                 [](const e2e::SysrootFixture &r) {
                     mounts(r, "21 1 250:1 / / ro,relatime - ext2 /dev/loop0 rw\n");
                 },
                 "pass", "fail", "in use read-write from mmcblk9: / (250:1)"},
        NodeCase{"MountPointOf1100Characters", 0,
                 [](const e2e::SysrootFixture &r) { mounts(r, long_mount(1100, false)); }, "pass",
                 "fail", "in use read-write from mmcblk9: /abcdefgh"},
        NodeCase{"EscapedMountPointOf400Characters", 0,
                 [](const e2e::SysrootFixture &r) { mounts(r, long_mount(400, true)); }, "pass",
                 "fail", "in use read-write from mmcblk9: /a\\040"},
        NodeCase{"DmCryptOnAPartition", 0,
                 [](const e2e::SysrootFixture &r) {
                     r.stack("dm-0", 253, 0, "mmcblk9/mmcblk9p2");
                     mounts(r, "30 21 253:0 / /secret rw - ext4 /dev/mapper/secret rw\n");
                 },
                 "pass", "fail", "in use read-write from mmcblk9: /secret (253:0)"},
        NodeCase{"LvmOnDmCryptOnAPartition", 0,
                 [](const e2e::SysrootFixture &r) {
                     r.stack("dm-0", 253, 0, "mmcblk9/mmcblk9p2");
                     r.stack("dm-1", 253, 1, "dm-0");
                     mounts(r, "31 21 253:1 / /srv rw - ext4 /dev/mapper/vg-srv rw\n");
                 },
                 "pass", "fail", "in use read-write from mmcblk9: /srv (253:1)"},
        NodeCase{"SwapOnAPartition", 0,
                 [](const e2e::SysrootFixture &r) {
                     r.put("proc/swaps", "Filename Type Size Used Priority\n"
                                         "/dev/mmcblk9p2 partition 1048572 0 -2\n");
                 },
                 "pass", "fail", "in use read-write from mmcblk9: swap /dev/mmcblk9p2"},
        // /proc/swaps as the kernel writes it: the path padded with blanks,
        // TABs after the type and between the numbers.
        NodeCase{"SwapAsTheKernelWritesIt", 0,
                 [](const e2e::SysrootFixture &r) {
                     r.swaps(std::string("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
                                         "/dev/mmcblk9p2") +
                             std::string(26, ' ') + "partition\t1048572\t\t0\t\t-2\n");
                 },
                 "pass", "fail", "in use read-write from mmcblk9: swap /dev/mmcblk9p2"},
        // btrfs shows an anonymous device number; its source names the
        // partition.
        NodeCase{"BtrfsOnAPartition", 0,
                 [](const e2e::SysrootFixture &r) {
                     mounts(r, std::string(kRootRo) +
                                   "30 21 0:45 / /data rw,relatime shared:3 - btrfs "
                                   "/dev/mmcblk9p2 rw,space_cache=v2,subvolid=5,subvol=/\n");
                 },
                 "pass", "fail", "in use read-write from mmcblk9: /data (0:45)"},
        NodeCase{"AnonymousDevicesElsewhere", 0,
                 [](const e2e::SysrootFixture &r) {
                     mounts(r, std::string(kRootRo) +
                                   "30 21 0:45 / /data rw - btrfs /dev/sda2 rw,subvol=/\n"
                                   "31 21 0:46 / /run rw - tmpfs tmpfs rw\n");
                 },
                 "pass", "pass", "no partition of mmcblk9"},
        // Files in the mount table's place that would never end or block.
        NodeCase{"MountTableIsDevZero", 0,
                 [](const e2e::SysrootFixture &r) {
                     fs::remove(r.root() + "/proc/self/mountinfo");
                     fs::create_symlink("/dev/zero", r.root() + "/proc/self/mountinfo");
                 },
                 "pass", "fail", "cannot read"},
        NodeCase{"MountTableIsAFifo", 0,
                 [](const e2e::SysrootFixture &r) {
                     const std::string table = r.root() + "/proc/self/mountinfo";
                     fs::remove(table);
                     ASSERT_EQ(mkfifo(table.c_str(), 0600), 0);
                 },
                 "pass", "fail", "cannot read"}),
    CaseName());

struct NamespaceCase {
    const char *name;
    void (*setup)(const e2e::SysrootFixture &root);
    const char *result;
    std::string detail; // the whole detail; ROOT stands for the --sysroot
};

using DryRunNamespaces = CaseTest<NamespaceCase>;

const char *const kSrvRw = "40 30 250:2 / /srv rw,relatime - ext4 /dev/mmcblk9p2 rw\n";

// Run as root, the dry run reads the mount table of every mount namespace
// that a process is in, once per namespace, as the fixture's proc/PID
// directories lay them out.
TEST_P(DryRunNamespaces, ReadsEveryMountNamespace)
{
    const NamespaceCase &c = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "other processes' mount tables are read as root only";
    e2e::SysrootFixture root;
    const std::string node = root.node("node", 0);
    if (node.empty())
        GTEST_SKIP() << "mknod is not permitted here";
    root.process("self", "4026531841", kRootRo);
    root.process("1", "4026531841", kRootRo);
    c.setup(root);

    json doc = document(
        run_program({e2e::mendora(), "--dry-run", "--json", "--sysroot", root.root(), node}),
        "mendora-1");

    std::string want = c.detail;
    for (size_t at; (at = want.find("ROOT")) != std::string::npos;)
        want.replace(at, 4, root.root());
    EXPECT_EQ(results(doc)["no-rw-mount"], c.result);
    EXPECT_EQ(detail(doc, "no-rw-mount"), want);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, DryRunNamespaces,
    ::testing::Values(
        NamespaceCase{"AllInOne",
                      [](const e2e::SysrootFixture &r) { r.process("300", "4026531841", kRootRo); },
                      "pass", "no partition of mmcblk9 is mounted read-write or used as swap"},
        // Two processes share the namespace: it is listed once.
        NamespaceCase{"ReadWriteInAnother",
                      [](const e2e::SysrootFixture &r) {
                          r.process("300", "4026532337", kSrvRw);
                          r.process("301", "4026532337", kSrvRw);
                      },
                      "fail",
                      "in use read-write from mmcblk9: /srv (250:2) in the mount namespace of "
                      "pid 300"},
        NamespaceCase{"BtrfsInAnother",
                      [](const e2e::SysrootFixture &r) {
                          r.process("300", "4026532337",
                                    "40 30 0:45 / /var rw - btrfs /dev/mmcblk9p2 rw\n");
                      },
                      "fail",
                      "in use read-write from mmcblk9: /var (0:45) in the mount namespace of pid "
                      "300"},
        // A process that ended between the two reads: the next one in its
        // namespace shows the namespace.
        NamespaceCase{"ProcessGone",
                      [](const e2e::SysrootFixture &r) {
                          r.process("300", "4026532337", "");
                          fs::remove(r.root() + "/proc/300/mountinfo");
                          r.process("301", "4026532337", kSrvRw);
                      },
                      "fail",
                      "in use read-write from mmcblk9: /srv (250:2) in the mount namespace of "
                      "pid 301"},
        NamespaceCase{"MountTableIsAFifo",
                      [](const e2e::SysrootFixture &r) {
                          r.process("300", "4026532337", "");
                          const std::string table = r.root() + "/proc/300/mountinfo";
                          fs::remove(table);
                          ASSERT_EQ(mkfifo(table.c_str(), 0600), 0);
                      },
                      "fail",
                      "cannot read ROOT/proc/300/mountinfo (mount namespace mnt:[4026532337]): "
                      "not a regular file"},
        NamespaceCase{"NamespaceLinkIsAFile",
                      [](const e2e::SysrootFixture &r) {
                          r.process("300", "4026532337", kSrvRw);
                          fs::remove(r.root() + "/proc/300/ns/mnt");
                          r.put("proc/300/ns/mnt", "mnt:[4026532337]\n");
                      },
                      "fail", "cannot read ROOT/proc/300/ns/mnt: not a symbolic link"}),
    CaseName());

// A loop device attached to a file for one test, detached after it.
class LoopDevice
{
  public:
    explicit LoopDevice(const std::string &file)
    {
        e2e::RunResult r = e2e::run({"losetup", "--find", "--show", file});
        if (r.exit_code == 0 && !r.out.empty())
            path_ = r.out.substr(0, r.out.find('\n'));
    }
    ~LoopDevice()
    {
        if (!path_.empty())
            e2e::run({"losetup", "--detach", path_});
    }
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
    const std::string &path() const
    {
        return path_;
    }

  private:
    std::string path_;
};

// The kernel's own tables: a file system mounted read-write only inside a
// namespace of its own (unshare -m, as a container or PrivateMounts= make
// one) is found from outside it, by the pid of the process in it. All of it
// runs in a pid namespace of its own, whose /proc shows only the test's
// processes, all of them readable to root.
const char *const kNamespaceScript = R"(
unshare --mount sh -c 'mount "$0" "$1" && kill -STOP $$' "$1" "$2" &
holder=$!
echo $holder > "$3"
until grep -q "^State:[[:space:]]*T" /proc/$holder/status 2>/dev/null; do
    kill -0 $holder 2>/dev/null || exit 125
    sleep 0.1
done
"$0" --dry-run --json "$1"
status=$?
kill -KILL $holder
exit $status)";

TEST(DryRunRealNamespace, FindsAMountInAPrivateNamespace)
{
    if (geteuid() != 0 || !e2e::emulator().empty())
        GTEST_SKIP() << "needs root and the build machine's own programs";
    e2e::TempDir dir;
    const std::string image = dir.file("disk.img");
    const std::string point = fs::weakly_canonical(dir.file("point"));
    const std::string pid_file = dir.file("pid");
    std::ofstream(image).close();
    fs::resize_file(image, 4 << 20);
    if (e2e::run({"mkfs.ext2", "-q", "-F", image}).exit_code != 0)
        GTEST_SKIP() << "no mkfs.ext2 here";
    LoopDevice loop(image);
    if (loop.path().empty())
        GTEST_SKIP() << "no loop device can be attached here";
    fs::create_directory(point);
    struct stat st = {};
    ASSERT_EQ(::stat(loop.path().c_str(), &st), 0);

    e2e::RunResult r = e2e::run({"unshare", "--pid", "--fork", "--mount-proc", "sh", "-c",
                                 kNamespaceScript, e2e::mendora(), loop.path(), point, pid_file});
    if (r.exit_code == 125 || e2e::read_file(pid_file).empty())
        GTEST_SKIP() << "no namespaces of its own here: " << r.err;
    json doc = document(r, "mendora-1");

    const std::string disk = fs::path(loop.path()).filename();
    const std::string pid = lines_of(e2e::read_file(pid_file)).at(0);
    EXPECT_EQ(results(doc)["no-rw-mount"], "fail");
    EXPECT_EQ(detail(doc, "no-rw-mount"), "in use read-write from " + disk + ": " + point + " (" +
                                              std::to_string(major(st.st_rdev)) + ":" +
                                              std::to_string(minor(st.st_rdev)) +
                                              ") in the mount namespace of pid " + pid);
}

// Files of the system in the places the checks read that are not regular
// files: each is refused, and the check that needed it fails.
struct SystemFileCase {
    const char *name;
    const char *path; // under the root
    bool dev_zero;    // a link to /dev/zero, else a FIFO
    const char *check;
    const char *reason = "not a regular file";
};

using DryRunSystemFile = CaseTest<SystemFileCase>;

TEST_P(DryRunSystemFile, IsRefusedAndItsCheckFails)
{
    const SystemFileCase &c = GetParam();
    e2e::SysrootFixture root;
    const std::string node = root.node("node", 0);
    if (node.empty())
        GTEST_SKIP() << "mknod is not permitted here";
    const std::string file = root.root() + "/" + c.path;
    fs::remove(file);
    if (c.dev_zero)
        fs::create_symlink("/dev/zero", file);
    else
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);

    json doc = document(
        run_program({e2e::mendora(), "--dry-run", "--json", "--sysroot", root.root(), node}),
        "mendora-1");

    EXPECT_EQ(results(doc)[c.check], "fail");
    const std::string why = detail(doc, c.check);
    EXPECT_NE(why.find("cannot read "), std::string::npos) << why;
    EXPECT_NE(why.find(fs::path(c.path).filename().string() + ": " + c.reason), std::string::npos)
        << why;
    EXPECT_EQ(doc["outcome"], "not-ready");
}

INSTANTIATE_TEST_SUITE_P(
    Files, DryRunSystemFile,
    ::testing::Values(SystemFileCase{"SwapListIsAFifo", "proc/swaps", false, "no-rw-mount"},
                      SystemFileCase{"SwapListIsDevZero", "proc/swaps", true, "no-rw-mount"},
                      SystemFileCase{"DiskPartitionAttribute", "sys/block/mmcblk9/partition", false,
                                     "whole-disk"},
                      SystemFileCase{"PartitionsPartitionAttribute",
                                     "sys/block/mmcblk9/mmcblk9p2/partition", false, "no-rw-mount"},
                      SystemFileCase{"PartitionsDevAttribute", "sys/block/mmcblk9/mmcblk9p2/dev",
                                     true, "no-rw-mount"},
                      // The directory of devices stacked on a partition.
                      SystemFileCase{"PartitionsHolders", "sys/block/mmcblk9/mmcblk9p2/holders",
                                     false, "no-rw-mount", "Not a directory"},
                      SystemFileCase{"CardType", "sys/devices/mmc0:0001/type", false, "mmc-disk"},
                      SystemFileCase{"CommandQueueing", "sys/devices/mmc0:0001/cmdq_en", true,
                                     "command-queueing"},
                      SystemFileCase{"PowerControl", "sys/devices/mmc0:0001/power/control", false,
                                     "runtime-pm"},
                      SystemFileCase{"RuntimeStatus", "sys/devices/mmc0:0001/power/runtime_status",
                                     false, "runtime-pm"}),
    CaseName());

struct UnseenNodeCase {
    const char *name;
    bool made;                // a block node of minor 7, which sysfs does not show
    std::string whole_disk;   // its detail; ROOT and NODE stand for the paths
    std::string not_possible; // the detail of the checks it makes impossible
};

using DryRunUnseenNode = CaseTest<UnseenNodeCase>;

// A node the checks cannot follow into sysfs is named for what it is, in
// the check that finds it and in those it makes impossible.
TEST_P(DryRunUnseenNode, SaysWhatIsMissing)
{
    const UnseenNodeCase &c = GetParam();
    e2e::SysrootFixture root;
    std::string node = root.root() + "/no-such-node";
    if (c.made) {
        node = root.node("node", 7);
        if (node.empty())
            GTEST_SKIP() << "mknod is not permitted here";
    }
    json doc = document(
        run_program({e2e::mendora(), "--dry-run", "--json", "--sysroot", root.root(), node}),
        "mendora-1");

    std::string want = c.whole_disk;
    for (const auto &[name, path] : {std::pair{"ROOT", root.root()}, std::pair{"NODE", node}}) {
        if (want.find(name) != std::string::npos)
            want.replace(want.find(name), 4, path);
    }
    std::map<std::string, std::string> checks = results(doc);
    EXPECT_EQ(checks["whole-disk"], "fail");
    EXPECT_EQ(detail(doc, "whole-disk"), want);
    for (const char *later : {"mmc-disk", "no-rw-mount", "command-queueing", "runtime-pm"}) {
        EXPECT_EQ(checks[later], "skip") << later;
        EXPECT_EQ(detail(doc, later), c.not_possible) << later;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, DryRunUnseenNode,
    ::testing::Values(UnseenNodeCase{"NoSysfsEntry", true,
                                     "block device 250:7 has no entry in ROOT/sys/dev/block",
                                     "not possible: no entry in sysfs for the device"},
                      UnseenNodeCase{"NoNode", false, "cannot stat NODE: No such file or directory",
                                     "not possible: cannot stat the node"}),
    CaseName());

// The text report shows the card's identity from sysfs, as the document's
// "identity" does, on the line after its first.
TEST(DryRunIdentity, TextShowsWhatTheDocumentShows)
{
    e2e::SysrootFixture root;
    const std::string node = root.node("node", 0);
    if (node.empty())
        GTEST_SKIP() << "mknod is not permitted here";
    const std::string card = "sys/devices/mmc0:0001/";
    root.put(card + "cid", "150100384754523302a1b2c3d4e5f600\n");
    root.put(card + "name", "8GTF4R\n");
    root.put(card + "serial", "0xa1b2c3d4\n");
    root.put(card + "date", "06/2019\n");

    const std::vector<std::string> argv = {e2e::mendora(), "--dry-run", "--sysroot", root.root(),
                                           node};
    e2e::RunResult text = run_program(argv);
    std::vector<std::string> json_argv = argv;
    json_argv.insert(json_argv.begin() + 2, "--json");
    json doc = document(run_program(json_argv), "mendora-1");

    const Lines lines = lines_of(text.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "  card: cid 150100384754523302a1b2c3d4e5f600, name 8GTF4R, serial "
                        "0xa1b2c3d4, date 06/2019");
    EXPECT_EQ(doc["identity"]["serial"], "0xa1b2c3d4");
    EXPECT_TRUE(doc["identity"]["manfid"].is_null());
    EXPECT_EQ(strings(doc["output"]), lines);
}

} // namespace
