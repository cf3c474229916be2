// mendora --dry-run. Opens and locks the node as lockscan does, reads
// EXT_CSD once, then checks what the due stage needs without sending more.
#include "preflight.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device_guard.h"
#include "emmc_ext_csd.h"
#include "field_checks.h"
#include "mendora_run.h"
#include "program_options.h"
#include "run_report.h"
#include "sha256.h"

static const char *const check_ids[CHECK_COUNT] = {
    "open",       "lock",     "ext-csd",       "stage",       "image",
    "whole-disk", "mmc-disk", "cap-sys-rawio", "no-rw-mount", "command-queueing",
    "runtime-pm"};

const char *dare_preflight_check_id(int check)
{
    return check_ids[check];
}

const char *dare_preflight_result_name(int result)
{
    static const char *const names[] = {"skip", "pass", "fail", "info"};
    return names[result];
}

void dare_preflight_set_check(struct preflight_check *check, int result, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    check->result = result;
    vsnprintf(check->detail, sizeof(check->detail), format, args);
    va_end(args);
}

// What an operator needs to tell apart, in plain words.
static const char *errno_words(int err)
{
    switch (err) {
    case ENOENT:
        return "no such file";
    case EACCES:
    case EPERM:
        return "permission denied";
    default:
        return strerror(err);
    }
}

static const char *stage_description(int stage)
{
    switch (stage) {
    case STAGE_FIRST:
        return "steps 1 and 2: the vendor parameter sequence, then the interim firmware";
    case STAGE_POWER_OFF:
        return "step 3: the power-off notification step";
    case STAGE_FINAL:
        return "step 4: the final firmware; the module may be powered off after it";
    case STAGE_RECOVERED:
        return "none: this eMMC has been recovered, nothing is due";
    case STAGE_REPAIR_FAILED:
        return "none: the repair failed (status byte 2), contact the module maker";
    default:
        return "none: no stage is due in this state; see what lockscan says";
    }
}

static void check_state(const unsigned char *ext_csd, struct preflight_check *check)
{
    char hex[2 * EXT_CSD_FIRMWARE_VERSION_LEN + 1];
    dare_emmc_firmware_hex(ext_csd, hex);
    dare_preflight_set_check(check, CHECK_PASS,
                             "status byte %d, revision %s (%s), capacity class %s",
                             dare_emmc_patch_status(ext_csd), dare_emmc_revision_name(ext_csd), hex,
                             dare_emmc_capacity_class(ext_csd));
}

// Exists, regular file, readable by this user, size and SHA-256. A FIFO or a
// device is never opened, so the check cannot block on it.
static void inspect_image(struct preflight_image *image)
{
    struct stat st;
    image->size = -1;
    if (stat(image->path, &st) != 0) {
        snprintf(image->error, sizeof(image->error), "%s", errno_words(errno));
        return;
    }
    image->exists = 1;
    if (!S_ISREG(st.st_mode)) {
        snprintf(image->error, sizeof(image->error), "not a regular file (%s)",
                 S_ISDIR(st.st_mode)    ? "a directory"
                 : S_ISFIFO(st.st_mode) ? "a FIFO"
                                        : "a device or socket");
        return;
    }
    image->regular_file = 1;
    image->size = (long long)st.st_size;
    if (access(image->path, R_OK) != 0) {
        snprintf(image->error, sizeof(image->error), "not readable by this user: %s",
                 errno_words(errno));
        return;
    }
    image->readable = 1;
    int fd = open(image->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || dare_sha256_fd_hex(fd, image->sha256) != 0) {
        snprintf(image->error, sizeof(image->error), "cannot be read: %s", errno_words(errno));
        image->sha256[0] = '\0';
    }
    if (fd >= 0)
        close(fd);
}

static void check_image(int stage, const unsigned char *ext_csd, struct preflight_image *image,
                        struct preflight_check *check)
{
    if (stage != STAGE_FIRST && stage != STAGE_FINAL) {
        dare_preflight_set_check(check, CHECK_SKIP,
                                 stage == STAGE_POWER_OFF ? "step 3 sends no image"
                                                          : "no image is due");
        return;
    }
    image->wanted = 1;
    if (dare_repair_image_path(image->path, stage, ext_csd) != 0) {
        image->path[0] = '\0';
        image->size = -1;
        snprintf(image->error, sizeof(image->error), "no working directory: %s",
                 errno_words(errno));
        dare_preflight_set_check(check, CHECK_FAIL, "%s", image->error);
        return;
    }
    inspect_image(image);
    if (image->error[0] != '\0')
        dare_preflight_set_check(check, CHECK_FAIL, "%s: %s", image->path, image->error);
    else
        dare_preflight_set_check(check, CHECK_PASS,
                                 "%s: regular file, readable, %lld bytes, sha256 %s", image->path,
                                 image->size, image->sha256);
}

// Open, lock, EXT_CSD, stage and image: what the device and the working
// directory say. The node is closed again before the report.
static void check_device(const char *device, struct mendora_run *repair)
{
    struct preflight_report *report = &repair->preflight;
    struct preflight_check *checks = report->checks;
    int fd = open(device, O_RDWR);
    if (fd < 0) {
        dare_preflight_set_check(&checks[CHECK_OPEN], CHECK_FAIL, "cannot open %s read-write: %s",
                                 device, errno_words(errno));
        return;
    }
    repair->run.opened = 1;
    dare_preflight_set_check(&checks[CHECK_OPEN], CHECK_PASS, "opened read-write");
    if (dare_lock_device(fd, LOCK_SH) != 0) {
        repair->run.busy = 1;
        dare_preflight_set_check(&checks[CHECK_LOCK], CHECK_FAIL, "%s is in use by another run",
                                 device);
        close(fd);
        return;
    }
    dare_preflight_set_check(&checks[CHECK_LOCK], CHECK_PASS, "no other run holds the device");

    unsigned char *ext_csd = repair->run.ext_csd;
    if (dare_emmc_read_extcsd(fd, ext_csd) != 0) {
        dare_preflight_set_check(&checks[CHECK_EXT_CSD], CHECK_FAIL, "EXT_CSD cannot be read");
        close(fd);
        return;
    }
    close(fd);
    repair->run.have_ext_csd = 1;
    check_state(ext_csd, &checks[CHECK_EXT_CSD]);

    repair->stage = dare_repair_due_stage(ext_csd);
    int due = repair->stage == STAGE_FIRST || repair->stage == STAGE_POWER_OFF ||
              repair->stage == STAGE_FINAL;
    dare_preflight_set_check(&checks[CHECK_STAGE], due ? CHECK_PASS : CHECK_FAIL, "%s",
                             stage_description(repair->stage));
    check_image(repair->stage, ext_csd, &report->image, &checks[CHECK_IMAGE]);
    if (report->image.wanted)
        snprintf(repair->image_path, sizeof(repair->image_path), "%s", report->image.path);
}

static void print_report(const char *device, struct preflight_report *report)
{
    printf("mendora --dry-run %s (sends nothing but one EXT_CSD read)\n", device);
    for (int i = 0; i < CHECK_COUNT; i++) {
        const struct preflight_check *check = &report->checks[i];
        printf("  %-17s %-4s  %s\n", check_ids[i], dare_preflight_result_name(check->result),
               check->detail);
    }
    puts(report->ready ? "ready" : "not ready:");
    for (int i = 0; i < CHECK_COUNT; i++) {
        if (report->checks[i].result == CHECK_FAIL)
            printf("  %s: %s\n", check_ids[i], report->checks[i].detail);
    }
}

int dare_preflight(const struct program_options *options, struct mendora_run *repair)
{
    struct preflight_report *report = &repair->preflight;
    struct preflight_check *checks = report->checks;
    for (int i = CHECK_OPEN; i <= CHECK_IMAGE; i++)
        dare_preflight_set_check(&checks[i], CHECK_SKIP, "not possible after the failure above");
    report->image.size = -1;

    check_device(options->device, repair);
    dare_field_checks(options->device, options->sysfs ? options->sysfs : "/sys",
                      options->mountinfo ? options->mountinfo : "/proc/self/mountinfo", checks);
    dare_check_cap_sys_rawio("/proc/self/status", &checks[CHECK_CAP_SYS_RAWIO]);

    report->ready = 1;
    for (int i = 0; i < CHECK_COUNT; i++) {
        if (checks[i].result == CHECK_FAIL)
            report->ready = 0;
    }
    dare_run_mark_decision(&repair->run);
    print_report(options->device, report);
    return report->ready ? 0 : 1;
}
