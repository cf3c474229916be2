#include "field_checks.h"

#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// CAP_SYS_RAWIO's bit in the capability sets (capabilities(7),
// include/uapi/linux/capability.h).
#define CAP_SYS_RAWIO_BIT 17

// The first line of a sysfs attribute without its line end; 0 when read.
static int read_attribute(const char *dir, const char *name, char *value, size_t size)
{
    char path[PATH_MAX + 32];
    snprintf(path, sizeof(path), "%s/%s", dir, name);
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return -1;
    int ok = fgets(value, (int)size, f) != NULL;
    fclose(f);
    if (!ok)
        return -1;
    value[strcspn(value, "\n")] = '\0';
    return 0;
}

static const char *file_kind(mode_t mode)
{
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a device";
}

// The sysfs directory of the block device major:minor, resolved through
// /sys/dev/block (Documentation/ABI/testing/sysfs-dev); 0 when found.
static int block_dir(const char *sysfs, unsigned major_no, unsigned minor_no, char *dir)
{
    char link[PATH_MAX];
    snprintf(link, sizeof(link), "%s/dev/block/%u:%u", sysfs, major_no, minor_no);
    return realpath(link, dir) != NULL ? 0 : -1;
}

static const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

static int is_partition_dir(const char *dir)
{
    char number[32];
    return read_attribute(dir, "partition", number, sizeof(number)) == 0;
}

// 1 when the block device major:minor is the disk at disk_dir or one of its
// partitions.
static int on_disk(const char *sysfs, unsigned major_no, unsigned minor_no, const char *disk_dir)
{
    char dir[PATH_MAX];
    if (block_dir(sysfs, major_no, minor_no, dir) != 0)
        return 0;
    if (strcmp(dir, disk_dir) == 0)
        return 1;
    char *slash = strrchr(dir, '/');
    if (slash == NULL)
        return 0;
    *slash = '\0';
    return strcmp(dir, disk_dir) == 0;
}

// Mounts of the disk's partitions whose per-mount options say "rw" (fields
// 3, 5 and 6 of a mountinfo line, proc(5)).
static void check_mounts(const char *sysfs, const char *mountinfo, const char *disk_dir,
                         struct preflight_check *check)
{
    FILE *f = fopen(mountinfo, "r");
    if (f == NULL) {
        dare_preflight_set_check(check, CHECK_FAIL, "cannot read %s: %s", mountinfo,
                                 strerror(errno));
        return;
    }
    char line[4096];
    char found[CHECK_DETAIL_SIZE] = "";
    size_t used = 0;
    while (fgets(line, sizeof(line), f) != NULL) {
        unsigned major_no, minor_no;
        char mount_point[1024], options[1024];
        if (sscanf(line, "%*d %*d %u:%u %*s %1023s %1023s", &major_no, &minor_no, mount_point,
                   options) != 4)
            continue;
        int read_write = strncmp(options, "rw", 2) == 0 && (options[2] == ',' || !options[2]);
        if (!read_write || !on_disk(sysfs, major_no, minor_no, disk_dir))
            continue;
        int n = snprintf(found + used, sizeof(found) - used, "%s%s (%u:%u)", used ? ", " : "",
                         mount_point, major_no, minor_no);
        if (n > 0 && used + (size_t)n < sizeof(found))
            used += (size_t)n;
    }
    fclose(f);
    if (used == 0)
        dare_preflight_set_check(check, CHECK_PASS, "no partition of %s is mounted read-write",
                                 base_name(disk_dir));
    else
        dare_preflight_set_check(check, CHECK_FAIL, "mounted read-write from %s: %s",
                                 base_name(disk_dir), found);
}

static void check_command_queueing(const char *card_dir, struct preflight_check *check)
{
    char value[16];
    if (read_attribute(card_dir, "cmdq_en", value, sizeof(value)) != 0)
        dare_preflight_set_check(
            check, CHECK_INFO,
            "not shown by this kernel (no cmdq_en); the kernel log says \"Command "
            "Queue Engine enabled\" when it is on");
    else if (strcmp(value, "1") == 0)
        dare_preflight_set_check(
            check, CHECK_INFO,
            "on (cmdq_en 1): the kernel turns it off and on again around every "
            "MMC_IOC_CMD");
    else
        dare_preflight_set_check(check, CHECK_INFO, "off (cmdq_en %s)", value);
}

static void check_runtime_pm(const char *card_dir, struct preflight_check *check)
{
    char control[16], status[32];
    if (read_attribute(card_dir, "power/control", control, sizeof(control)) != 0) {
        dare_preflight_set_check(check, CHECK_INFO, "not shown (no power/control for the card)");
        return;
    }
    if (read_attribute(card_dir, "power/runtime_status", status, sizeof(status)) != 0)
        snprintf(status, sizeof(status), "unknown");
    dare_preflight_set_check(
        check, CHECK_INFO, "power/control %s, runtime_status %s%s", control, status,
        strcmp(control, "auto") == 0
            ? ": the card may be suspended between runs where the host allows it"
            : "");
}

void dare_field_checks(const char *device, const char *sysfs, const char *mountinfo,
                       struct preflight_check *checks)
{
    struct preflight_check *whole = &checks[CHECK_WHOLE_DISK];
    const int later[] = {CHECK_MMC_DISK, CHECK_NO_RW_MOUNT, CHECK_COMMAND_QUEUEING,
                         CHECK_RUNTIME_PM};

    struct stat st;
    char disk_dir[PATH_MAX];
    if (stat(device, &st) != 0) {
        dare_preflight_set_check(whole, CHECK_FAIL, "cannot stat %s: %s", device, strerror(errno));
    } else if (!S_ISBLK(st.st_mode)) {
        dare_preflight_set_check(
            whole, CHECK_FAIL,
            "%s is not a block device (%s); the kernel takes MMC commands only on the "
            "whole-disk node of an MMC card",
            device, file_kind(st.st_mode));
    } else if (block_dir(sysfs, major(st.st_rdev), minor(st.st_rdev), disk_dir) != 0) {
        dare_preflight_set_check(whole, CHECK_FAIL,
                                 "block device %u:%u has no entry in %s/dev/block",
                                 major(st.st_rdev), minor(st.st_rdev), sysfs);
    } else {
        if (is_partition_dir(disk_dir)) {
            // Cut at the last slash: disk_dir becomes the disk that holds the
            // partition, whose name stays behind the cut.
            char *slash = strrchr(disk_dir, '/');
            *slash = '\0';
            const char *partition = slash + 1;
            dare_preflight_set_check(
                whole, CHECK_FAIL,
                "%s is partition %s of %s; the kernel refuses MMC commands on a "
                "partition: use the node of the whole disk",
                device, partition, base_name(disk_dir));
        } else {
            dare_preflight_set_check(whole, CHECK_PASS, "whole disk %s (%u:%u)",
                                     base_name(disk_dir), major(st.st_rdev), minor(st.st_rdev));
        }
        char card_dir[PATH_MAX + 8], type[32];
        snprintf(card_dir, sizeof(card_dir), "%s/device", disk_dir);
        if (read_attribute(card_dir, "type", type, sizeof(type)) != 0)
            dare_preflight_set_check(&checks[CHECK_MMC_DISK], CHECK_FAIL,
                                     "%s is not an MMC card (no device type in sysfs)",
                                     base_name(disk_dir));
        else if (strcmp(type, "MMC") != 0)
            dare_preflight_set_check(&checks[CHECK_MMC_DISK], CHECK_FAIL,
                                     "%s is not an MMC card (type %s)", base_name(disk_dir), type);
        else
            dare_preflight_set_check(&checks[CHECK_MMC_DISK], CHECK_PASS, "%s is an MMC card",
                                     base_name(disk_dir));
        check_mounts(sysfs, mountinfo, disk_dir, &checks[CHECK_NO_RW_MOUNT]);
        check_command_queueing(card_dir, &checks[CHECK_COMMAND_QUEUEING]);
        check_runtime_pm(card_dir, &checks[CHECK_RUNTIME_PM]);
        return;
    }
    for (size_t i = 0; i < sizeof(later) / sizeof(later[0]); i++)
        dare_preflight_set_check(&checks[later[i]], CHECK_SKIP, "not possible: not a block device");
}

void dare_check_cap_sys_rawio(const char *status_path, struct preflight_check *check)
{
    FILE *f = fopen(status_path, "r");
    char line[256];
    uint64_t effective = 0;
    int found = 0;
    while (f != NULL && !found && fgets(line, sizeof(line), f) != NULL)
        found = sscanf(line, "CapEff: %" SCNx64, &effective) == 1;
    if (f != NULL)
        fclose(f);
    if (!found)
        dare_preflight_set_check(check, CHECK_FAIL,
                                 "cannot read the effective capabilities from %s", status_path);
    else if (effective & (UINT64_C(1) << CAP_SYS_RAWIO_BIT))
        dare_preflight_set_check(check, CHECK_PASS, "CAP_SYS_RAWIO is in the effective set");
    else
        dare_preflight_set_check(
            check, CHECK_FAIL,
            "CAP_SYS_RAWIO is not in the effective set; the kernel refuses MMC "
            "commands without it (run as root)");
}
