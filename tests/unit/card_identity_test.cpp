// SPDX-License-Identifier: MIT
// The card identity from a sysfs tree under a root of the test's own: the
// disk found from the node's device number, for a whole disk and for a
// partition; absent or unreadable attributes as null, a FIFO among them
// read without blocking; no identity for a node that is not a block device
// or whose disk has no sysfs directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/card_identity.h"
#include "tests/support/e2e.h"

namespace
{

namespace fs = std::filesystem;

// Any block device node of this machine: only its device number is used.
std::string some_block_device(dev_t *rdev)
{
    for (const auto &entry : fs::directory_iterator("/dev")) {
        struct stat st;
        if (stat(entry.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            *rdev = st.st_rdev;
            return entry.path();
        }
    }
    return "";
}

void write(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// <root>/sys/dev/block/MAJ:MIN links to the disk (or to a partition under
// it), and <root>/sys/block/mmcblk0/device holds the attributes.
void make_tree(const std::string &root, dev_t rdev, bool partition)
{
    const std::string disk = root + "/sys/devices/mmc0/block/mmcblk0";
    const std::string node = partition ? disk + "/mmcblk0p1" : disk;
    fs::create_directories(node);
    if (partition)
        write(node + "/partition", "1\n");
    fs::create_directories(root + "/sys/dev/block");
    const std::string link =
        root + "/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    fs::create_symlink(partition ? "../../devices/mmc0/block/mmcblk0/mmcblk0p1"
                                 : "../../devices/mmc0/block/mmcblk0",
                       link);
    fs::create_directories(root + "/sys/block");
    fs::create_symlink("../devices/mmc0/block/mmcblk0", root + "/sys/block/mmcblk0");
    fs::create_directories(disk + "/device");
    write(disk + "/device/cid", "150100384754523302a1b2c3d4e5f600\n");
    write(disk + "/device/name", "8GTF4R\n");
    write(disk + "/device/serial", "0xa1b2c3d4\n");
    write(disk + "/device/manfid", "0x000015\n");
    ASSERT_EQ(mkfifo((disk + "/device/oemid").c_str(), 0600), 0); // never read
    write(disk + "/device/date", "06/2019\n");
    write(disk + "/device/fwrev", "0x0\n");
    // hwrev absent
}

TEST(CardIdentity, ReadsTheDisksAttributes)
{
    dev_t rdev;
    const std::string node = some_block_device(&rdev);
    if (node.empty())
        GTEST_SKIP() << "no block device node in /dev";
    for (bool partition : {false, true}) {
        SCOPED_TRACE(partition ? "partition" : "whole disk");
        e2e::TempDir root;
        make_tree(root.path(), rdev, partition);

        struct card_identity id;
        ASSERT_EQ(dare_card_identity_read(root.path().c_str(), node.c_str(), &id), 0);

        const char *expected[CARD_IDENTITY_FIELDS] = {"150100384754523302a1b2c3d4e5f600",
                                                      "8GTF4R",
                                                      "0xa1b2c3d4",
                                                      "0x000015",
                                                      nullptr,
                                                      "06/2019",
                                                      "0x0",
                                                      nullptr};
        for (int i = 0; i < CARD_IDENTITY_FIELDS; i++) {
            SCOPED_TRACE(dare_card_identity_field(i));
            EXPECT_EQ(id.have[i] != 0, expected[i] != nullptr);
            if (expected[i] != nullptr) {
                EXPECT_STREQ(id.value[i], expected[i]);
            }
        }
    }
}

TEST(CardIdentity, NoneWithoutABlockDeviceOrItsSysfsDirectory)
{
    e2e::TempDir root;
    struct card_identity id;
    const std::string file = root.file("module.emmc");
    write(file, "x");
    EXPECT_EQ(dare_card_identity_read(root.path().c_str(), file.c_str(), &id), -1);

    dev_t rdev;
    const std::string node = some_block_device(&rdev);
    if (node.empty())
        GTEST_SKIP() << "no block device node in /dev";
    EXPECT_EQ(dare_card_identity_read(root.path().c_str(), node.c_str(), &id), -1);
}

} // namespace
