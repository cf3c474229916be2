// mendora --dry-run: in every state it reads EXT_CSD once and sends nothing
// else, names the stage a run would perform and the image it would send,
// and says "not ready" with every failed check as its reason. The virtual
// eMMC is a regular file, so its whole-disk check always fails; block nodes
// made with mknod and a sysfs and mount table of the test's own making show
// the checks of partitions, MMC cards and mounts.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "json_e2e.h"
#include "mendora_e2e.h"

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

std::string sha256_hex(const Bytes &bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    char hex[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; i++)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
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
    EXPECT_EQ(text.exit_code, 1);
    EXPECT_EQ(doc["outcome"], "not-ready");
    EXPECT_TRUE(doc["dry_run"]);
    EXPECT_EQ(doc["stage"]["id"], c.stage);
    EXPECT_EQ(doc["stage"]["steps"], json::array());
    EXPECT_EQ(strings(doc["output"]), lines_of(text.out));
    const std::string stage_reason =
        std::string(c.stage_check) == "fail" ? "  stage: " + detail(doc, "stage") + "\n" : "";
    const std::string cap_reason =
        have_cap_sys_rawio() ? "" : "  cap-sys-rawio: " + detail(doc, "cap-sys-rawio") + "\n";
    EXPECT_EQ(text.out.substr(text.out.rfind("\nnot ready:\n")),
              "\nnot ready:\n" + stage_reason + "  whole-disk: " + detail(doc, "whole-disk") +
                  "\n" + cap_reason);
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
    ::testing::Values(StateCase{"Blank", "0", "blank", "first-stage", "pass", kInterim4G},
                      StateCase{"Interim", "0", "interim", "power-off-notification", "pass", ""},
                      StateCase{"Patched", "1", "interim", "final-stage", "pass", kFinal4G},
                      StateCase{"Recovered", "3", "final", "recovered", "fail", ""},
                      StateCase{"Failed", "2", "blank", "repair-failed", "fail", ""},
                      StateCase{"NoRow", "4", "interim", "none", "fail", ""}),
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

// A sysfs of one MMC card with a partition, as /sys/dev/block and
// /sys/block lay it out, and block nodes of the disk and the partition.
class FakeSystem
{
  public:
    FakeSystem()
    {
        const std::string sys = sysfs();
        fs::create_directories(sys + "/dev/block");
        fs::create_directories(sys + "/devices/mmc0:0001/power");
        fs::create_directories(sys + "/block/mmcblk9/mmcblk9p1");
        put("devices/mmc0:0001/type", "MMC\n");
        put("devices/mmc0:0001/cmdq_en", "1\n");
        put("devices/mmc0:0001/power/control", "auto\n");
        put("devices/mmc0:0001/power/runtime_status", "active\n");
        put("block/mmcblk9/mmcblk9p1/partition", "1\n");
        fs::create_directory_symlink("../../devices/mmc0:0001", sys + "/block/mmcblk9/device");
        fs::create_directory_symlink("../../block/mmcblk9", sys + "/dev/block/250:0");
        fs::create_directory_symlink("../../block/mmcblk9/mmcblk9p1", sys + "/dev/block/250:1");
    }
    std::string sysfs() const
    {
        return dir_.file("sys");
    }
    std::string mountinfo(const std::string &lines) const
    {
        put("mountinfo", lines);
        return dir_.file("sys/mountinfo");
    }
    // A block node, or "" when this system lets no one make one.
    std::string node(const std::string &name, unsigned minor_no) const
    {
        const std::string path = dir_.file(name);
        if (mknod(path.c_str(), S_IFBLK | 0600, makedev(250, minor_no)) != 0)
            return "";
        return path;
    }

  private:
    void put(const std::string &name, const std::string &text) const
    {
        std::ofstream(dir_.file("sys/" + name)) << text;
    }
    e2e::TempDir dir_;
};

const char *const kRootRw = "21 1 250:1 / / rw,relatime shared:1 - ext4 /dev/mmcblk9p1 rw\n";
const char *const kRootRo = "21 1 250:1 / / ro,relatime shared:1 - ext4 /dev/mmcblk9p1 ro\n";
const char *const kOtherRw = "22 21 8:1 / /data rw,relatime shared:2 - ext4 /dev/sda1 rw\n";

struct NodeCase {
    const char *name;
    unsigned minor_no;
    std::string mounts;
    const char *whole_disk, *no_rw_mount;
};

void PrintTo(const NodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class DryRunNode : public ::testing::TestWithParam<NodeCase>
{
};

// Major 250 names no device here, so the node does not open; the checks of
// the node and the system still run from sysfs and the mount table.
TEST_P(DryRunNode, ChecksTheNodeAndTheMounts)
{
    const NodeCase &c = GetParam();
    FakeSystem system;
    const std::string node = system.node("node", c.minor_no);
    if (node.empty())
        GTEST_SKIP() << "mknod is not permitted here";

    e2e::RunResult r =
        run_program({e2e::mendora(), "--dry-run", "--json", "--sysfs", system.sysfs(),
                     "--mountinfo", system.mountinfo(c.mounts), node});
    json doc = document(r, "mendora-1");

    std::map<std::string, std::string> checks = results(doc);
    EXPECT_EQ(checks["open"], "fail");
    EXPECT_EQ(checks["ext-csd"], "skip");
    EXPECT_EQ(checks["whole-disk"], c.whole_disk);
    EXPECT_EQ(checks["mmc-disk"], "pass");
    EXPECT_EQ(checks["no-rw-mount"], c.no_rw_mount);
    EXPECT_EQ(checks["command-queueing"], "info");
    EXPECT_EQ(detail(doc, "command-queueing"),
              "on (cmdq_en 1): the kernel turns it off and on again around every MMC_IOC_CMD");
    EXPECT_EQ(detail(doc, "runtime-pm").rfind("power/control auto, runtime_status active", 0), 0u);
    if (std::string(c.whole_disk) == "fail") {
        EXPECT_EQ(detail(doc, "whole-disk").rfind(node + " is partition mmcblk9p1 of mmcblk9", 0),
                  0u)
            << detail(doc, "whole-disk");
    }
    if (std::string(c.no_rw_mount) == "fail") {
        EXPECT_EQ(detail(doc, "no-rw-mount"), "mounted read-write from mmcblk9: / (250:1)");
    }
    EXPECT_EQ(doc["outcome"], "not-ready");
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, DryRunNode,
    ::testing::Values(
        NodeCase{"WholeDiskMountedReadOnly", 0, std::string(kRootRo) + kOtherRw, "pass", "pass"},
        NodeCase{"WholeDiskMountedReadWrite", 0, std::string(kRootRw) + kOtherRw, "pass", "fail"},
        NodeCase{"Partition", 1, kOtherRw, "fail", "pass"}),
    [](const ::testing::TestParamInfo<NodeCase> &info) { return std::string(info.param.name); });

} // namespace
