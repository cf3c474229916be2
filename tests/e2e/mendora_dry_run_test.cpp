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

void PrintTo(const StateCase &c, std::ostream *os)
{
    *os << c.name;
}

class DryRunStates : public ::testing::TestWithParam<StateCase>
{
};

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
    [](const ::testing::TestParamInfo<StateCase> &info) { return std::string(info.param.name); });

struct ImageCase {
    const char *name;
    const char *error;
    bool exists, regular_file;
};

void PrintTo(const ImageCase &c, std::ostream *os)
{
    *os << c.name;
}

class DryRunImage : public ::testing::TestWithParam<ImageCase>
{
};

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
    [](const ::testing::TestParamInfo<ImageCase> &info) { return std::string(info.param.name); });

struct RefusalCase {
    const char *name;
    void (*setup)(const e2e::VirtualModule &module);
    const char *check;  // the check that fails
    std::string detail; // a part of its detail
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class DryRunRefusal : public ::testing::TestWithParam<RefusalCase>
{
};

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
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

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

void PrintTo(const NodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class DryRunNode : public ::testing::TestWithParam<NodeCase>
{
};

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
    [](const ::testing::TestParamInfo<NodeCase> &info) { return std::string(info.param.name); });

} // namespace
