// SPDX-License-Identifier: MIT
#include "repair/field_checks.h"

#include <dirent.h>
#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/sysroot_file.h"
#include "repair/mount_tables.h"

// CAP_SYS_RAWIO's bit in the capability sets (capabilities(7),
// include/uapi/linux/capability.h).
#define CAP_SYS_RAWIO_BIT 17

// What a read of a system file found.
#define ATTRIBUTE_READ 0
#define ATTRIBUTE_ABSENT 1  // no such file: the kernel does not show it
#define ATTRIBUTE_REFUSED 2 // there, but not a regular file or unreadable

// Fails check: the system file at path cannot be read.
static void refuse(struct preflight_check *check, const char *path, int err)
{
    dare_preflight_set_check(check, CHECK_RESULT_FAIL, "cannot read %s: %s", path,
                             err == EINVAL ? "not a regular file" : strerror(err));
}

// The first line of a sysfs attribute without its line end. A file that is
// there but cannot be read is refused, with why failed to say so: a check
// fails on it rather than take it for absent.
static int read_attribute(const char *dir, const char *name, char *value, size_t size,
                          struct preflight_check *why)
{
    char path[PATH_MAX + 32];
    if (snprintf(path, sizeof(path), "%s/%s", dir, name) >= (int)sizeof(path)) {
        refuse(why, dir, ENAMETOOLONG);
        return ATTRIBUTE_REFUSED;
    }
    if (dare_read_first_line(path, value, size) == 0)
        return ATTRIBUTE_READ;
    if (errno == ENOENT || errno == ENOTDIR)
        return ATTRIBUTE_ABSENT;
    refuse(why, path, errno);
    return ATTRIBUTE_REFUSED;
}

// The sysfs directory of the block device major:minor, resolved through
// /sys/dev/block (Documentation/ABI/testing/sysfs-dev); 0 when found.
static int block_dir(const char *sysfs, unsigned major_no, unsigned minor_no, char *dir)
{
    char link[PATH_MAX];
    if (snprintf(link, sizeof(link), "%s/dev/block/%u:%u", sysfs, major_no, minor_no) >=
        (int)sizeof(link))
        return -1;
    return realpath(link, dir) != NULL ? 0 : -1;
}

static const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

// 1 for a partition's sysfs directory, 0 for another, -1 (why filled) when
// its `partition` attribute cannot be read.
static int is_partition_dir(const char *dir, struct preflight_check *why)
{
    char number[32];
    int found = read_attribute(dir, "partition", number, sizeof(number), why);
    return found == ATTRIBUTE_READ ? 1 : found == ATTRIBUTE_ABSENT ? 0 : -1;
}

// The block devices a write to the disk would reach or come from: the
// disk, its partitions and, recursively, every device stacked on them
// (dm-crypt, LVM, md: sysfs holders/), by "major:minor" and kernel name.
struct disk_devices {
    char (*dev)[24];
    char (*name)[NAME_MAX + 1];
    size_t count, room;
    struct preflight_check refused; // failed by the first file that could not be read
};

// Bounds on what a hostile sysfs can make the walk do; real stacks (LVM on
// dm-crypt on a partition) are a few levels deep.
#define MAX_STACKED 4096
#define MAX_STACK_DEPTH 16

// Keeps the first path the walk could not read: the check fails on it.
static void refuse_once(struct disk_devices *set, const char *path, int err)
{
    if (set->refused.result != CHECK_RESULT_FAIL)
        refuse(&set->refused, path, err);
}

static void add_device(struct disk_devices *set, const char *dir, int depth)
{
    char dev[24];
    struct preflight_check why;
    if (set->count >= MAX_STACKED || depth > MAX_STACK_DEPTH)
        return;
    int found = read_attribute(dir, "dev", dev, sizeof(dev), &why);
    if (found == ATTRIBUTE_REFUSED && set->refused.result != CHECK_RESULT_FAIL)
        set->refused = why;
    if (found != ATTRIBUTE_READ)
        return;
    for (size_t i = 0; i < set->count; i++) {
        if (strcmp(set->dev[i], dev) == 0)
            return; // already there: also ends a loop of links
    }
    if (set->count == set->room) {
        size_t room = set->room ? 2 * set->room : 16;
        void *devs = realloc(set->dev, room * sizeof(*set->dev));
        if (devs != NULL)
            set->dev = (char(*)[24])devs;
        void *names = realloc(set->name, room * sizeof(*set->name));
        if (names != NULL)
            set->name = (char(*)[NAME_MAX + 1]) names;
        if (devs == NULL || names == NULL)
            return;
        set->room = room;
    }
    snprintf(set->dev[set->count], sizeof(set->dev[0]), "%s", dev);
    char resolved[PATH_MAX];
    const char *name = base_name(realpath(dir, resolved) != NULL ? resolved : dir);
    if (snprintf(set->name[set->count], sizeof(set->name[0]), "%s", name) < 0)
        return;
    set->count++;

    char holders[PATH_MAX + 16];
    snprintf(holders, sizeof(holders), "%s/holders", dir);
    DIR *d = opendir(holders);
    if (d == NULL) {
        if (errno != ENOENT) // a kernel without holders/ has none to show
            refuse_once(set, holders, errno);
        return;
    }
    for (struct dirent *e; (e = readdir(d)) != NULL;) {
        if (e->d_name[0] == '.')
            continue;
        char holder[2 * PATH_MAX];
        snprintf(holder, sizeof(holder), "%s/%s", holders, e->d_name);
        add_device(set, holder, depth + 1);
    }
    closedir(d);
}

static void collect_disk_devices(const char *disk_dir, struct disk_devices *set)
{
    add_device(set, disk_dir, 0);
    DIR *d = opendir(disk_dir);
    if (d == NULL) {
        refuse_once(set, disk_dir, errno);
        return;
    }
    for (struct dirent *e; (e = readdir(d)) != NULL;) {
        char part[2 * PATH_MAX];
        struct preflight_check why;
        snprintf(part, sizeof(part), "%s/%s", disk_dir, e->d_name);
        int partition = e->d_name[0] != '.' ? is_partition_dir(part, &why) : 0;
        if (partition > 0)
            add_device(set, part, 0);
        else if (partition < 0 && set->refused.result != CHECK_RESULT_FAIL)
            set->refused = why;
    }
    closedir(d);
}

static int in_set(const struct disk_devices *set, const char *dev, const char *name)
{
    for (size_t i = 0; i < set->count; i++) {
        if ((dev != NULL && strcmp(set->dev[i], dev) == 0) ||
            (name != NULL && strcmp(set->name[i], name) == 0))
            return 1;
    }
    return 0;
}

// "rw" as one of the comma-separated options.
static int has_rw(const char *options)
{
    size_t len = strlen(options);
    for (const char *p = options; p < options + len;) {
        size_t n = strcspn(p, ",");
        if (n == 2 && strncmp(p, "rw", 2) == 0)
            return 1;
        p += n + 1;
    }
    return 0;
}

// Splits line at runs of blanks and TABs into at most max fields; returns
// how many. /proc/swaps pads with blanks and separates with TABs.
static int split_fields(char *line, char **fields, int max)
{
    int n = 0;
    for (char *save = NULL, *f = strtok_r(line, " \t", &save); f != NULL && n < max;
         f = strtok_r(NULL, " \t", &save))
        fields[n++] = f;
    return n;
}

// Whether the block device at path (a swap area, a mount's source) is one
// of the disk's: by its numbers where the node is there, else by its name.
static int path_in_set(const struct disk_devices *set, const char *path)
{
    struct stat st;
    char dev[24] = "";
    if (stat(path, &st) == 0 && S_ISBLK(st.st_mode))
        snprintf(dev, sizeof(dev), "%u:%u", major(st.st_rdev), minor(st.st_rdev));
    return in_set(set, dev[0] ? dev : NULL, base_name(path));
}

// What the mount-table and swap checks found so far.
struct findings {
    const struct disk_devices *set;
    char text[CHECK_DETAIL_SIZE - 64];
    int count;
};

// Appends one finding to the detail text, as far as it has room.
static void note_found(struct findings *found, const char *format, const char *what,
                       const char *dev, const char *where)
{
    char *text = found->text;
    size_t size = sizeof(found->text), used = strlen(text);
    found->count++;
    if (used + 4 >= size)
        return;
    int n = snprintf(text + used, size - used, format, used ? ", " : "", what, dev, where);
    if (n < 0 || used + (size_t)n >= size)
        snprintf(text + size - 4, 4, "...");
}

// Mounts of the disk's devices that are writable: by their per-mount
// options (field 6 of a mountinfo line) or by their super-block options
// (the third field after the " - " separator, proc(5)). A mount made
// read-only only in this process's namespace (as ProtectSystem= does)
// still has a file system that writes to the card. A file system with an
// anonymous device number (major 0, as btrfs shows) is known by its source
// (the second field after the separator).
static void find_rw_mounts(struct line_reader *lines, struct findings *found, const char *where)
{
    for (char *line; (line = dare_lines_next(lines)) != NULL;) {
        char *fields[64];
        int n = split_fields(line, fields, 64);
        int sep = 6;
        while (sep < n && strcmp(fields[sep], "-") != 0)
            sep++;
        if (n < 6)
            continue;
        int anonymous = strncmp(fields[2], "0:", 2) == 0;
        if (!in_set(found->set, fields[2], NULL) &&
            !(anonymous && sep + 2 < n && path_in_set(found->set, fields[sep + 2])))
            continue;
        if (!has_rw(fields[5]) && !(sep + 3 < n && has_rw(fields[sep + 3])))
            continue;
        note_found(found, "%s%s (%s)%s", fields[4], fields[2], where);
    }
}

static void find_rw_mounts_elsewhere(const struct mount_table *table, void *context)
{
    char where[96];
    snprintf(where, sizeof(where), " in the mount namespace of pid %s", table->pid);
    find_rw_mounts(table->lines, (struct findings *)context, where);
}

// Active swap areas on the disk's devices (/proc/swaps: the path, then the
// type "partition" or "file"; a swap file lives in a mount found above).
static void find_swaps(struct line_reader *lines, struct findings *found)
{
    for (char *line; (line = dare_lines_next(lines)) != NULL;) {
        char *fields[2];
        if (split_fields(line, fields, 2) < 2 || strcmp(fields[1], "partition") != 0 ||
            !path_in_set(found->set, fields[0]))
            continue;
        note_found(found, "%sswap %s%s%s", fields[0], "", "");
    }
}

// Reads the mount table of this process's namespace, as root those of all
// the others, and the swap list. Returns 0, or -1 with the check failed
// when one of them cannot be read.
static int find_writers(const char *sysroot, struct findings *found, struct preflight_check *check)
{
    char path[PATH_MAX], why[CHECK_DETAIL_SIZE];
    struct line_reader lines;
    if (dare_lines_open(&lines, sysroot, "/proc/self/mountinfo", path, sizeof(path)) != 0) {
        refuse(check, path, errno);
        return -1;
    }
    find_rw_mounts(&lines, found, "");
    dare_lines_close(&lines);
    // Other processes' namespaces are readable to root only (proc(5)).
    if (geteuid() == 0 &&
        dare_other_mount_tables(sysroot, find_rw_mounts_elsewhere, found, why, sizeof(why)) != 0) {
        dare_preflight_set_check(check, CHECK_RESULT_FAIL, "%s", why);
        return -1;
    }
    if (dare_lines_open(&lines, sysroot, "/proc/swaps", path, sizeof(path)) != 0) {
        if (errno == ENOENT)
            return 0; // no swap support in the kernel: no swap
        refuse(check, path, errno);
        return -1;
    }
    find_swaps(&lines, found);
    dare_lines_close(&lines);
    return 0;
}

static void check_mounts(const char *sysroot, const char *disk_dir, struct preflight_check *check)
{
    struct disk_devices set = {};
    collect_disk_devices(disk_dir, &set);
    struct findings found = {&set, "", 0};
    if (set.refused.result == CHECK_RESULT_FAIL) {
        *check = set.refused;
    } else if (find_writers(sysroot, &found, check) == 0) {
        if (found.count == 0)
            dare_preflight_set_check(check, CHECK_RESULT_PASS,
                                     "no partition of %s is mounted read-write or used as swap",
                                     base_name(disk_dir));
        else
            dare_preflight_set_check(check, CHECK_RESULT_FAIL, "in use read-write from %s: %s",
                                     base_name(disk_dir), found.text);
    }
    free(set.dev);
    free(set.name);
}

static void check_mmc_disk(const char *card_dir, const char *disk, struct preflight_check *check)
{
    char type[32];
    int found = read_attribute(card_dir, "type", type, sizeof(type), check);
    if (found == ATTRIBUTE_ABSENT)
        dare_preflight_set_check(check, CHECK_RESULT_FAIL,
                                 "%s is not an MMC card (no device type in sysfs)", disk);
    else if (found == ATTRIBUTE_READ && strcmp(type, "MMC") != 0)
        dare_preflight_set_check(check, CHECK_RESULT_FAIL, "%s is not an MMC card (type %s)", disk,
                                 type);
    else if (found == ATTRIBUTE_READ)
        dare_preflight_set_check(check, CHECK_RESULT_PASS, "%s is an MMC card", disk);
}

static void check_command_queueing(const char *card_dir, struct preflight_check *check)
{
    char value[16];
    int found = read_attribute(card_dir, "cmdq_en", value, sizeof(value), check);
    if (found == ATTRIBUTE_REFUSED)
        return;
    if (found == ATTRIBUTE_ABSENT)
        dare_preflight_set_check(
            check, CHECK_RESULT_INFO,
            "not shown by this kernel (no cmdq_en); the kernel log says \"Command "
            "Queue Engine enabled\" when it is on");
    else if (strcmp(value, "1") == 0)
        dare_preflight_set_check(
            check, CHECK_RESULT_INFO,
            "on (cmdq_en 1): the kernel turns it off and on again around every "
            "MMC_IOC_CMD");
    else
        dare_preflight_set_check(check, CHECK_RESULT_INFO, "off (cmdq_en %s)", value);
}

static void check_runtime_pm(const char *card_dir, struct preflight_check *check)
{
    char control[16], status[32];
    int found = read_attribute(card_dir, "power/control", control, sizeof(control), check);
    if (found == ATTRIBUTE_ABSENT) {
        dare_preflight_set_check(check, CHECK_RESULT_INFO,
                                 "not shown (no power/control for the card)");
        return;
    }
    if (found == ATTRIBUTE_READ)
        found = read_attribute(card_dir, "power/runtime_status", status, sizeof(status), check);
    if (found == ATTRIBUTE_REFUSED)
        return;
    if (found == ATTRIBUTE_ABSENT)
        snprintf(status, sizeof(status), "unknown");
    dare_preflight_set_check(
        check, CHECK_RESULT_INFO, "power/control %s, runtime_status %s%s", control, status,
        strcmp(control, "auto") == 0
            ? ": the card may be suspended between runs where the host allows it"
            : "");
}

void dare_field_checks(const char *device, const char *sysroot, struct preflight_check *checks)
{
    char sysfs[PATH_MAX];
    if (dare_sysroot_path(sysroot, "/sys", sysfs, sizeof(sysfs)) == NULL)
        snprintf(sysfs, sizeof(sysfs), "/sys");
    struct preflight_check *whole = &checks[CHECK_WHOLE_DISK];
    const int later[] = {CHECK_MMC_DISK, CHECK_NO_RW_MOUNT, CHECK_COMMAND_QUEUEING,
                         CHECK_RUNTIME_PM};
    const char *not_possible = "not possible: not a block device";

    struct stat st;
    char disk_dir[PATH_MAX];
    if (stat(device, &st) != 0) {
        dare_preflight_set_check(whole, CHECK_RESULT_FAIL, "cannot stat %s: %s", device,
                                 strerror(errno));
        not_possible = "not possible: cannot stat the node";
    } else if (!S_ISBLK(st.st_mode)) {
        dare_preflight_set_check(
            whole, CHECK_RESULT_FAIL,
            "%s is not a block device (%s); the kernel takes MMC commands only on the "
            "whole-disk node of an MMC card",
            device, dare_file_kind(st.st_mode));
    } else if (block_dir(sysfs, major(st.st_rdev), minor(st.st_rdev), disk_dir) != 0) {
        dare_preflight_set_check(whole, CHECK_RESULT_FAIL,
                                 "block device %u:%u has no entry in %s/dev/block",
                                 major(st.st_rdev), minor(st.st_rdev), sysfs);
        not_possible = "not possible: no entry in sysfs for the device";
    } else {
        int partition = is_partition_dir(disk_dir, whole);
        if (partition > 0) {
            // Cut at the last slash: disk_dir becomes the disk that holds the
            // partition, whose name stays behind the cut.
            char *slash = strrchr(disk_dir, '/');
            *slash = '\0';
            dare_preflight_set_check(
                whole, CHECK_RESULT_FAIL,
                "%s is partition %s of %s; the kernel refuses MMC commands on a "
                "partition: use the node of the whole disk",
                device, slash + 1, base_name(disk_dir));
        } else if (partition == 0) {
            dare_preflight_set_check(whole, CHECK_RESULT_PASS, "whole disk %s (%u:%u)",
                                     base_name(disk_dir), major(st.st_rdev), minor(st.st_rdev));
        }
        char card_dir[PATH_MAX + 8];
        snprintf(card_dir, sizeof(card_dir), "%s/device", disk_dir);
        check_mmc_disk(card_dir, base_name(disk_dir), &checks[CHECK_MMC_DISK]);
        check_mounts(sysroot, disk_dir, &checks[CHECK_NO_RW_MOUNT]);
        check_command_queueing(card_dir, &checks[CHECK_COMMAND_QUEUEING]);
        check_runtime_pm(card_dir, &checks[CHECK_RUNTIME_PM]);
        return;
    }
    for (size_t i = 0; i < sizeof(later) / sizeof(later[0]); i++)
        dare_preflight_set_check(&checks[later[i]], CHECK_RESULT_SKIP, "%s", not_possible);
}

void dare_check_cap_sys_rawio(const char *status_path, struct preflight_check *check)
{
    FILE *f = dare_open_regular(status_path);
    char line[256];
    uint64_t effective = 0;
    int found = 0;
    while (f != NULL && !found && fgets(line, sizeof(line), f) != NULL)
        found = sscanf(line, "CapEff: %" SCNx64, &effective) == 1;
    if (f != NULL)
        fclose(f);
    if (!found)
        dare_preflight_set_check(check, CHECK_RESULT_FAIL,
                                 "cannot read the effective capabilities from %s", status_path);
    else if (effective & (UINT64_C(1) << CAP_SYS_RAWIO_BIT))
        dare_preflight_set_check(check, CHECK_RESULT_PASS, "CAP_SYS_RAWIO is in the effective set");
    else
        dare_preflight_set_check(
            check, CHECK_RESULT_FAIL,
            "CAP_SYS_RAWIO is not in the effective set; the kernel refuses MMC "
            "commands without it (run as root)");
}
