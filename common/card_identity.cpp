// SPDX-License-Identifier: MIT
#include "common/card_identity.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Follows a device node through sysfs to the identity strings of its card: the node's device
// number leads to a disk name, the name to the disk's device directory, and that to one file per
// entry of this table. A failure before the directory is found ends the read with -1, while an
// unreadable file only leaves its own have flag at 0. The table's order is also the index order of
// value and have.
static const char *const field_names[CARD_IDENTITY_FIELDS] = {"cid",   "name", "serial", "manfid",
                                                              "oemid", "date", "fwrev",  "hwrev"};

// i is not checked: it must lie between 0 and CARD_IDENTITY_FIELDS - 1.
const char *dare_card_identity_field(int i)
{
    return field_names[i];
}

// The last component of path, copied into name; 0 when there is one.
static int last_component(const char *path, char *name, size_t size)
{
    const char *slash = strrchr(path, '/');
    const char *base = slash != NULL ? slash + 1 : path;
    // A path that ends in a slash has no last component; a name of exactly size bytes is refused
    // too, since strcpy adds a terminator.
    if (*base == '\0' || strlen(base) >= size)
        return -1;
    strcpy(name, base);
    return 0;
}

// The kernel name of the disk that holds the block device dev, from the
// <root>/sys/dev/block/MAJ:MIN link (a partition's link ends in
// .../<disk>/<partition>).
static int disk_name(const char *root, dev_t dev, char *name, size_t size)
{
    char link[PATH_MAX], target[PATH_MAX];
    if (snprintf(link, sizeof(link), "%s/sys/dev/block/%u:%u", root, major(dev), minor(dev)) >=
        (int)sizeof(link))
        return -1;
    // readlink does not terminate what it stores, hence the byte kept back for the line after the
    // check.
    ssize_t len = readlink(link, target, sizeof(target) - 1);
    if (len < 0)
        return -1;
    target[len] = '\0';
    char partition[PATH_MAX];
    if (snprintf(partition, sizeof(partition), "%s/partition", link) >= (int)sizeof(partition))
        return -1;
    // Only a partition's directory has this file. A target ending in mmcblk0/mmcblk0p1 is then cut
    // to end in mmcblk0, the disk that carries the device directory.
    if (access(partition, F_OK) == 0) {
        char *slash = strrchr(target, '/');
        if (slash == NULL)
            return -1;
        *slash = '\0';
    }
    return last_component(target, name, size);
}

// One attribute file's content without its trailing line ends; 0 when read.
static int read_attribute(const char *path, char *value, size_t size)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        got = read(fd, value, size - 1);
    close(fd);
    if (got < 0)
        return -1;
    // A file of nothing but line ends gives an empty value that still counts as read.
    while (got > 0 && (value[got - 1] == '\n' || value[got - 1] == '\r'))
        got--;
    value[got] = '\0';
    return 0;
}

int dare_card_identity_read(const char *sysroot, const char *device, struct card_identity *id)
{
    memset(id, 0, sizeof(*id));
    // "/" becomes the empty string, so that the paths built from it start with /sys and not //sys.
    const char *root = sysroot != NULL && strcmp(sysroot, "/") != 0 ? sysroot : "";
    struct stat st;
    if (stat(device, &st) != 0 || !S_ISBLK(st.st_mode))
        return -1;
    char disk[NAME_MAX + 1];
    if (disk_name(root, st.st_rdev, disk, sizeof(disk)) != 0)
        return -1;
    char dir[PATH_MAX];
    if (snprintf(dir, sizeof(dir), "%s/sys/block/%s/device", root, disk) >= (int)sizeof(dir))
        return -1;
    struct stat dir_st;
    if (stat(dir, &dir_st) != 0 || !S_ISDIR(dir_st.st_mode))
        return -1;
    for (int i = 0; i < CARD_IDENTITY_FIELDS; i++) {
        char path[PATH_MAX];
        int len = snprintf(path, sizeof(path), "%s/%s", dir, field_names[i]);
        id->have[i] = len < (int)sizeof(path) &&
                      read_attribute(path, id->value[i], sizeof(id->value[i])) == 0;
    }
    return 0;
}
