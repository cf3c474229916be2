// SPDX-License-Identifier: MIT
#include "tests/support/sysroot_fixture.h"

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace e2e
{

// The root is a subdirectory of the temp dir, so nodes made by node() lie beside the tree and not
// in it. root_ is built from dir_, which works because dir_ is declared first. With major 250 the
// disk gets the number 250:0 and its partitions 250:1 and 250:2.
SysrootFixture::SysrootFixture(unsigned major) : root_(dir_.file("root")), major_(major)
{
    const std::string sys = root_ + "/sys";
    const std::string dev = std::to_string(major) + ":";
    fs::create_directories(sys + "/dev/block");
    fs::create_directories(sys + "/devices/mmc0:0001/power");
    put("sys/devices/mmc0:0001/type", "MMC\n");
    put("sys/devices/mmc0:0001/cmdq_en", "1\n");
    put("sys/devices/mmc0:0001/power/control", "auto\n");
    put("sys/devices/mmc0:0001/power/runtime_status", "active\n");
    put("sys/block/mmcblk9/dev", dev + "0\n");
    // Needs the mmcblk9 directory, which the put() of its dev file has just made. The target is
    // relative to the link's own directory, so it stays inside the root wherever the temp dir is.
    fs::create_directory_symlink("../../devices/mmc0:0001", sys + "/block/mmcblk9/device");
    fs::create_directory_symlink("../../block/mmcblk9", sys + "/dev/block/" + dev + "0");
    for (unsigned p = 1; p <= 2; ++p) {
        const std::string name = "mmcblk9p" + std::to_string(p);
        put("sys/block/mmcblk9/" + name + "/partition", std::to_string(p) + "\n");
        put("sys/block/mmcblk9/" + name + "/dev", dev + std::to_string(p) + "\n");
        fs::create_directory_symlink("../../block/mmcblk9/" + name,
                                     sys + "/dev/block/" + dev + std::to_string(p));
    }
    // Nothing is mounted and no swap is in use until a test overwrites these two files.
    mountinfo("");
    swaps("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n");
}

void SysrootFixture::stack(const std::string &name, unsigned major, unsigned minor,
                           const std::string &below) const
{
    const std::string sys = root_ + "/sys";
    put("sys/block/" + name + "/dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
    fs::create_directories(sys + "/block/" + below + "/holders");
    // The way up depends on how deep `below` is, so it is computed: three levels for
    // "mmcblk9/mmcblk9p1", two for "mmcblk9". Both directories must exist by now for that.
    fs::create_directory_symlink(
        fs::relative(sys + "/block/" + name, sys + "/block/" + below + "/holders"),
        sys + "/block/" + below + "/holders/" + name);
    // Throws if the number already has a link, so each major:minor can be stacked only once per
    // fixture.
    fs::create_directory_symlink("../../block/" + name, sys + "/dev/block/" +
                                                            std::to_string(major) + ":" +
                                                            std::to_string(minor));
}

void SysrootFixture::process(const std::string &pid, const std::string &ns,
                             const std::string &mountinfo) const
{
    put("proc/" + pid + "/mountinfo", mountinfo);
    const fs::path link = root_ + "/proc/" + pid + "/ns/mnt";
    fs::create_directories(link.parent_path());
    // create_symlink fails on an existing name; removing the old link first lets a test call this
    // again to move a pid to another namespace.
    fs::remove(link);
    fs::create_symlink("mnt:[" + ns + "]", link);
}

std::string SysrootFixture::node(const std::string &name, unsigned minor) const
{
    const std::string path = dir_.file(name);
    if (::mknod(path.c_str(), S_IFBLK | 0600, makedev(major_, minor)) != 0)
        return "";
    return path;
}

void SysrootFixture::put(const std::string &path, const std::string &text) const
{
    const fs::path file = root_ + "/" + path;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

} // namespace e2e
