// SPDX-License-Identifier: MIT
// A root directory as --sysroot reads it, built by a test: sys/ with one
// MMC card mmcblk9 (block major `major`, minor 0) and its partitions
// mmcblk9p1 and mmcblk9p2 (minors 1 and 2), laid out as /sys/dev/block and
// /sys/block lay it out, proc/self/mountinfo and proc/swaps, and on demand
// processes in mount namespaces (proc/PID). Block nodes of the disk and its
// partitions are made beside it with mknod.
#ifndef TESTS_SUPPORT_SYSROOT_FIXTURE_H
#define TESTS_SUPPORT_SYSROOT_FIXTURE_H

#include <string>

#include "tests/support/e2e.h"

namespace e2e
{

class SysrootFixture
{
  public:
    explicit SysrootFixture(unsigned major = 250);

    const std::string &root() const
    {
        return root_;
    }
    void mountinfo(const std::string &lines) const
    {
        put("proc/self/mountinfo", lines);
    }
    void swaps(const std::string &lines) const
    {
        put("proc/swaps", lines);
    }
    // A device `name` (dev major:minor) stacked on `below` (a directory
    // under sys/block, such as "mmcblk9/mmcblk9p1"), as dm-crypt or LVM
    // stack theirs: sys/block/NAME with holders/ links from below.
    void stack(const std::string &name, unsigned major, unsigned minor,
               const std::string &below) const;
    // A process `pid` ("self" for the dry run's own) in the mount namespace
    // `ns` (proc/PID/ns/mnt links to "mnt:[NS]", as the kernel shows it)
    // with the mount table `mountinfo`.
    void process(const std::string &pid, const std::string &ns, const std::string &mountinfo) const;
    // A block node of minor `minor` on the card's major, or "" when this
    // system lets no one make one.
    std::string node(const std::string &name, unsigned minor) const;
    // Writes a file under the root, making its directories.
    void put(const std::string &path, const std::string &text) const;

  private:
    TempDir dir_;
    std::string root_;
    unsigned major_;
};

} // namespace e2e

#endif
