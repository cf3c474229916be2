// SPDX-License-Identifier: MIT
// mendora --dry-run. Opens and locks the node as a run does, reads EXT_CSD
// once, then checks what the remaining stages need without sending more.
#include "repair/preflight.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/card_identity.h"
#include "common/device_guard.h"
#include "common/emmc_ext_csd.h"
#include "common/program_options.h"
#include "common/run_report.h"
#include "common/run_result.h"
#include "common/sha256.h"
#include "repair/ffu_image_size.h"
#include "repair/field_checks.h"
#include "repair/image_manifest.h"
#include "repair/kernel_sbc.h"

// What an operator needs to tell apart, in plain words.
static const char *errno_words(int err)
{
    // EACCES and EPERM get the same words, since an operator meets both as a refusal; other values
    // fall back to the C library's text.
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

// The detail of the CHECK_STAGE line. The texts that begin with "none" belong to the stages for
// which stage_is_due returns 0.
static const char *stage_description(enum repair_stage stage)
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

// Separates the stages that have steps to run from those that only report. It decides both the
// result of CHECK_STAGE and whether the image and FFU checks are made at all.
static int stage_is_due(enum repair_stage stage)
{
    return stage == STAGE_FIRST || stage == STAGE_POWER_OFF || stage == STAGE_FINAL;
}

// Has no failing case: it runs once EXT_CSD has been read, and the pass line shows what was
// decoded from it. The hex buffer takes two digits for each version byte and the NUL.
static void check_state(const unsigned char *ext_csd, const struct emmc_repair_state *state,
                        struct preflight_check *check)
{
    char hex[2 * EXT_CSD_FIRMWARE_VERSION_LEN + 1];
    dare_emmc_firmware_hex(ext_csd, hex);
    dare_preflight_set_check(
        check, CHECK_RESULT_PASS, "status byte %d, revision %s (%s), capacity class %s",
        state->status_byte, dare_emmc_revision_id(state->revision), hex, state->capacity_class);
}

// The two tests the download makes before its first chunk, each a check.
static void check_ffu_bits(const unsigned char *ext_csd, struct preflight_check *checks)
{
    // The two bits have opposite senses: the FFU bit must be set, the update-disable bit must be
    // clear. Both are tested even if the first fails, so one report names both obstacles.
    unsigned modes = ext_csd[EXT_CSD_SUPPORTED_MODES];
    unsigned config = ext_csd[EXT_CSD_FW_CONFIG];
    if (modes & EXT_CSD_SUPPORTED_MODES_FFU)
        dare_preflight_set_check(&checks[CHECK_FFU_SUPPORTED], CHECK_RESULT_PASS,
                                 "SUPPORTED_MODES (byte 493) 0x%02x: FFU supported", modes);
    else
        dare_preflight_set_check(&checks[CHECK_FFU_SUPPORTED], CHECK_RESULT_FAIL,
                                 "SUPPORTED_MODES (byte 493) 0x%02x: the device does not support "
                                 "FFU; the download would stop with \"FFU is not supported by the "
                                 "device\" after step 1 was sent",
                                 modes);
    if (config & EXT_CSD_FW_CONFIG_UPDATE_DISABLE)
        dare_preflight_set_check(&checks[CHECK_FW_UPDATE_ENABLED], CHECK_RESULT_FAIL,
                                 "FW_CONFIG (byte 169) 0x%02x: firmware updates are disabled for "
                                 "good; the download would stop with \"FW update disabled "
                                 "permanently\"; contact the module maker",
                                 config);
    else
        dare_preflight_set_check(&checks[CHECK_FW_UPDATE_ENABLED], CHECK_RESULT_PASS,
                                 "FW_CONFIG (byte 169) 0x%02x: firmware updates enabled", config);
}

static void check_capacity(const unsigned char *ext_csd, const struct emmc_repair_state *state,
                           struct preflight_check *check)
{
    // The sector count is checked against the capacity class because the two come from different
    // bytes. A device whose class selects an image but whose size matches no known part fails
    // here, and the message names the image that would be sent.
    unsigned long sectors = dare_emmc_sec_count(ext_csd);
    const char *part = dare_emmc_known_part(ext_csd);
    if (part != NULL)
        dare_preflight_set_check(check, CHECK_RESULT_PASS, "SEC_COUNT %lu sectors: the %s part",
                                 sectors, part);
    else // the run picks its images by bytes 213 and 214 alone
        dare_preflight_set_check(check, CHECK_RESULT_FAIL,
                                 "SEC_COUNT %lu sectors is neither the 4G part's nor the 8G "
                                 "part's; the run would send the %s image",
                                 sectors, state->capacity_class);
}

// Exists, regular file, readable by this user, a size the download sends in
// full, and its SHA-256. A FIFO or a device is never opened, and the open
// never waits, so the check cannot block on it.
static void inspect_image(struct preflight_image *image)
{
    // Each early return leaves a reason in image->error, and check_image takes an empty error as
    // success. The flags exists, regular_file and readable show how far the inspection came.
    // Nothing here clears them or the error, so the report has to arrive zeroed.
    struct stat st;
    // -1 stands for an unknown size, so that a file that could not be examined is not taken for an
    // empty one.
    image->size = -1;
    // stat follows symbolic links, so a link to a regular file is judged by its target.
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
    // access tests the real user id, not the effective one, which matters if the two differ.
    if (access(image->path, R_OK) != 0) {
        snprintf(image->error, sizeof(image->error), "not readable by this user: %s",
                 errno_words(errno));
        return;
    }
    image->readable = 1;
    // The size is settled before the file is opened, so an oversized file is not hashed. The text
    // for an empty file has no conversions; the further arguments are then ignored, as printf
    // formats allow.
    if (!dare_ffu_image_size_sendable(image->size)) {
        snprintf(image->error, sizeof(image->error),
                 image->size == 0 ? "empty (0 bytes); the download would fail on it"
                                  : "%lld bytes, more than the download can send (at most %lu)",
                 image->size, (unsigned long)FFU_IMAGE_SIZE_MAX);
        return;
    }
    // The path can change between the stat above and this open; O_NONBLOCK keeps the open from
    // waiting for a writer if a FIFO has taken its place.
    int fd = open(image->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // An open that fails and a hash that fails share one message, so errno is read before close
    // can change it. The digest is emptied so that no partial one is reported.
    if (fd < 0 || dare_sha256_fd_hex(fd, image->sha256) != 0) {
        snprintf(image->error, sizeof(image->error), "cannot be read: %s", errno_words(errno));
        image->sha256[0] = '\0';
    }
    if (fd >= 0)
        close(fd);
}

static void check_image(enum repair_stage stage, const struct emmc_repair_state *state,
                        struct preflight_image *image, struct preflight_check *check)
{
    // Set before the path is built: a wanted image with an empty path is how check_manifest learns
    // that the working directory was not available.
    image->wanted = 1;
    if (dare_repair_image_path(image->path, stage, state) != 0) {
        image->path[0] = '\0';
        image->size = -1;
        snprintf(image->error, sizeof(image->error), "no working directory: %s",
                 errno_words(errno));
        dare_preflight_set_check(check, CHECK_RESULT_FAIL, "%s", image->error);
        return;
    }
    inspect_image(image);
    // An empty error means that inspect_image went through to the end, so size and sha256 are both
    // filled for the pass line.
    if (image->error[0] != '\0')
        dare_preflight_set_check(check, CHECK_RESULT_FAIL, "%s: %s", image->path, image->error);
    else
        dare_preflight_set_check(check, CHECK_RESULT_PASS,
                                 "%s: regular file, readable, %lld bytes, sha256 %s", image->path,
                                 image->size, image->sha256);
}

// Every image the remaining stages send, against SHA256SUMS beside them
// when there is one.
static void check_manifest(const struct preflight_report *report, struct preflight_check *check)
{
    // Walks the image slots in order, and the first one that gives no match decides the check. dir
    // and names are only used for the manifest lookup and the pass line.
    char dir[IMAGE_PATH_SIZE] = "";
    // Room for two names, the ", " between them and the NUL.
    char names[2 * IMAGE_NAME_LEN + 8] = "";
    int listed = 0;
    for (int i = 0; i < IMAGE_SLOT_COUNT; i++) {
        const struct preflight_image *image = &report->images[i];
        const char *slash = strrchr(image->path, '/');
        // Skipped, not failed: check_image has already recorded the missing working directory as a
        // failure, and a second one would repeat it.
        if (image->wanted && image->path[0] == '\0') {
            dare_preflight_set_check(check, CHECK_RESULT_SKIP,
                                     "not possible: no working directory");
            return;
        }
        if (!image->wanted || slash == NULL)
            continue;
        // The precision cuts the path before its last slash: for "/work/a.bin" the slash is at
        // offset 5, so dir becomes "/work" and slash + 1 is "a.bin".
        snprintf(dir, sizeof(dir), "%.*s", (int)(slash - image->path), image->path);
        char why[CHECK_DETAIL_SIZE - 16];
        // The image check above has hashed the image already.
        int result = dare_manifest_check(dir, slash + 1, image->sha256, why, sizeof(why));
        // A missing manifest is information only. CHECK_RESULT_INFO does not count against
        // readiness, so images without one can still give "ready".
        if (result == MANIFEST_ABSENT) {
            dare_preflight_set_check(check, CHECK_RESULT_INFO,
                                     "no " MANIFEST_NAME " beside the images: their content is "
                                     "not verified");
            return;
        }
        if (result != MANIFEST_MATCHES) {
            dare_preflight_set_check(check, CHECK_RESULT_FAIL, "%s", why);
            return;
        }
        // Appends at the current end of names; listed is still 0 for the first name, which
        // therefore gets no comma.
        snprintf(names + strlen(names), sizeof(names) - strlen(names), "%s%s", listed ? ", " : "",
                 slash + 1);
        listed++;
    }
    if (listed == 0)
        dare_preflight_set_check(check, CHECK_RESULT_SKIP, "no image is due");
    else
        dare_preflight_set_check(check, CHECK_RESULT_PASS, "%s as listed in " MANIFEST_NAME, names);
}

// The checks that need the EXT_CSD and the working directory.
static void check_stage_needs(const unsigned char *ext_csd, const struct emmc_repair_state *state,
                              enum repair_stage stage, struct preflight_report *report,
                              char *image_path)
{
    struct preflight_check *checks = report->checks;
    // Replaces the "not possible after the failure above" text that dare_preflight put in these
    // entries, which would be wrong here: nothing failed to prevent them, there is just no image
    // to check.
    if (!stage_is_due(stage)) {
        const int skipped[] = {CHECK_FFU_SUPPORTED, CHECK_FW_UPDATE_ENABLED, CHECK_CAPACITY,
                               CHECK_IMAGE,         CHECK_FINAL_IMAGE,       CHECK_MANIFEST};
        for (size_t i = 0; i < sizeof(skipped) / sizeof(skipped[0]); i++)
            dare_preflight_set_check(&checks[skipped[i]], CHECK_RESULT_SKIP, "no image is due");
        return;
    }
    check_ffu_bits(ext_csd, checks);
    check_capacity(ext_csd, state, &checks[CHECK_CAPACITY]);

    // The due slot holds the image of the current stage, the later slot the final firmware still
    // to come. STAGE_FIRST fills both, STAGE_POWER_OFF only the later one and STAGE_FINAL only the
    // due one, so the final image is not checked twice.
    struct preflight_image *due = &report->images[IMAGE_SLOT_DUE];
    struct preflight_image *later = &report->images[IMAGE_SLOT_LATER];
    if (stage == STAGE_POWER_OFF)
        dare_preflight_set_check(&checks[CHECK_IMAGE], CHECK_RESULT_SKIP, "step 3 sends no image");
    else
        check_image(stage, state, due, &checks[CHECK_IMAGE]);
    if (stage == STAGE_FINAL)
        dare_preflight_set_check(&checks[CHECK_FINAL_IMAGE], CHECK_RESULT_SKIP,
                                 "the image of step 4 is the one above");
    else
        check_image(STAGE_FINAL, state, later, &checks[CHECK_FINAL_IMAGE]);
    // Has to follow both image checks, as it reads the wanted flags, paths and digests they leave
    // in the report.
    check_manifest(report, &checks[CHECK_MANIFEST]);
    // The caller's image_path is written only when the current stage sends an image; otherwise it
    // keeps what it held. It can be set to an empty string if the path could not be built.
    if (due->wanted)
        snprintf(image_path, IMAGE_PATH_SIZE, "%s", due->path);
}

// Open, lock, EXT_CSD, stage and what the stage needs: what the device and
// the working directory say. The node is closed again before the report.
static void check_device(const char *device, struct run_result *run,
                         struct preflight_report *report, enum repair_stage *stage,
                         char *image_path)
{
    // Each early return leaves the later checks as the skipped entries that dare_preflight
    // prepared, so a step that fails needs to record only its own result.
    struct preflight_check *checks = report->checks;
    int fd;
    // Shared locks do not exclude one another, so dry runs can overlap, while a holder of an
    // exclusive lock makes the node busy.
    int opened = dare_open_and_lock(device, LOCK_SH, &fd);
    if (opened == DEVICE_OPEN_FAILED) {
        dare_preflight_set_check(&checks[CHECK_OPEN], CHECK_RESULT_FAIL,
                                 "cannot open %s read-write: %s", device, errno_words(errno));
        return;
    }
    // Set for a busy device too: the open itself succeeded and only the lock was refused, which is
    // why CHECK_OPEN passes while CHECK_LOCK fails.
    run->opened = 1;
    dare_preflight_set_check(&checks[CHECK_OPEN], CHECK_RESULT_PASS, "opened read-write");
    if (opened == DEVICE_BUSY) {
        run->busy = 1;
        dare_preflight_set_check(&checks[CHECK_LOCK], CHECK_RESULT_FAIL,
                                 "%s is in use by another run", device);
        return;
    }
    dare_preflight_set_check(&checks[CHECK_LOCK], CHECK_RESULT_PASS,
                             "no other run holds the device");

    unsigned char *ext_csd = run->ext_csd;
    if (dare_emmc_read_extcsd(fd, ext_csd) != 0) {
        dare_preflight_set_check(&checks[CHECK_EXT_CSD], CHECK_RESULT_FAIL,
                                 "EXT_CSD cannot be read");
        close(fd);
        return;
    }
    // Everything from here on works from the copy in run->ext_csd, so the node and its lock are
    // given up before the images are hashed, which can take a while.
    close(fd);
    // Marks both run->state and *stage as usable; dare_preflight tests it before it looks at the
    // stage.
    run->have_ext_csd = 1;
    dare_repair_state_read(ext_csd, &run->state);
    check_state(ext_csd, &run->state, &checks[CHECK_EXT_CSD]);

    *stage = dare_repair_due_stage(run->state.state);
    // A recovered device is information, not a failure, as nothing is wrong with it. A failed
    // repair or an unknown state is a failure and makes the verdict "not ready".
    enum check_result result = stage_is_due(*stage)        ? CHECK_RESULT_PASS
                               : *stage == STAGE_RECOVERED ? CHECK_RESULT_INFO
                                                           : CHECK_RESULT_FAIL;
    dare_preflight_set_check(&checks[CHECK_STAGE], result, "%s", stage_description(*stage));
    check_stage_needs(ext_csd, &run->state, *stage, report, image_path);
}

// The report's first lines, printed before the device is opened so that
// what its read prints follows them: the node, and the card's identity
// where sysfs shows one.
static void print_header(const struct program_options *options)
{
    printf("mendora --dry-run %s (sends nothing but one EXT_CSD read)\n", options->device);
    struct card_identity id;
    if (dare_card_identity_read(options->sysroot, options->device, &id) != 0)
        return;
    // Each field gets its value's size and 16 bytes more for its name, the space and the
    // separator.
    char line[CARD_IDENTITY_FIELDS * (CARD_IDENTITY_VALUE_SIZE + 16)] = "";
    // n is the length written so far and also tells whether a comma is needed, so absent fields
    // leave no stray separator.
    for (int i = 0, n = 0; i < CARD_IDENTITY_FIELDS; i++) {
        if (id.have[i])
            n += snprintf(line + n, sizeof(line) - (size_t)n, "%s%s %s", n ? ", " : "",
                          dare_card_identity_field(i), id.value[i]);
    }
    // Reached when the identity read succeeded; if every field was absent, line is still empty.
    // When the read fails, no card line is printed.
    printf("  card: %s\n", line[0] != '\0' ? line : "no identity in sysfs");
}

// Prints the checks as a table, then the verdict, then the failed checks once more, so that the
// reasons stand together below "not ready:".
static void print_report(struct preflight_report *report)
{
    for (int i = 0; i < CHECK_COUNT; i++) {
        const struct preflight_check *check = &report->checks[i];
        printf("  %-17s %-4s  %s\n", dare_preflight_check_id(i),
               dare_preflight_result_name(check->result), check->detail);
    }
    // Returns before the list of failures: a check that failed on a recovered device appears in
    // the table only.
    if (report->verdict == PREFLIGHT_NOTHING_DUE) {
        puts("nothing due: this eMMC has been recovered");
        return;
    }
    puts(report->ready ? "ready" : "not ready:");
    for (int i = 0; i < CHECK_COUNT; i++) {
        if (report->checks[i].result == CHECK_RESULT_FAIL)
            printf("  %s: %s\n", dare_preflight_check_id(i), report->checks[i].detail);
    }
}

// Runs every group of checks even if an earlier one failed, so one dry run shows as much as can be
// known, and then derives the verdict from the results. *stage and image_path are written only as
// far as check_device gets, so the caller must give them their starting values.
enum preflight_verdict dare_preflight(const struct program_options *options, struct run_result *run,
                                      struct preflight_report *report, enum repair_stage *stage,
                                      char *image_path)
{
    // The checks that depend on the device start out as skipped. The loop relies on the entries
    // from CHECK_OPEN to CHECK_MANIFEST being consecutive in their enum; a new device check
    // belongs between them.
    struct preflight_check *checks = report->checks;
    for (int i = CHECK_OPEN; i <= CHECK_MANIFEST; i++)
        dare_preflight_set_check(&checks[i], CHECK_RESULT_SKIP,
                                 "not possible after the failure above");
    // Covers the slots that no stage fills, whose size would otherwise read as 0 bytes.
    for (int i = 0; i < IMAGE_SLOT_COUNT; i++)
        report->images[i].size = -1;

    print_header(options);
    check_device(options->device, run, report, stage, image_path);
    // These take paths and not the descriptor, so they still give results when the node could not
    // be opened or read.
    dare_field_checks(options->device, options->sysroot, checks);
    // Not placed under the sysroot: the capability in question is that of this very process.
    dare_check_cap_sys_rawio("/proc/self/status", &checks[CHECK_CAP_SYS_RAWIO]);
    dare_check_kernel_sbc(options->sysroot, &checks[CHECK_KERNEL_SBC]);

    // Only a FAIL clears ready; SKIP and INFO do not. At STAGE_POWER_OFF, for example, CHECK_IMAGE
    // is skipped and the run can still be ready.
    report->ready = 1;
    for (int i = 0; i < CHECK_COUNT; i++) {
        if (checks[i].result == CHECK_RESULT_FAIL)
            report->ready = 0;
    }
    // have_ext_csd is tested first because *stage is not set without it. A recovered device is put
    // at ready 0 even when no check failed, since there is nothing to run, and its own verdict
    // keeps it apart from "not ready".
    if (run->have_ext_csd && *stage == STAGE_RECOVERED) {
        report->ready = 0;
        report->verdict = PREFLIGHT_NOTHING_DUE;
    } else {
        report->verdict = report->ready ? PREFLIGHT_READY : PREFLIGHT_NOT_READY;
    }
    dare_run_mark_decision(run);
    print_report(report);
    return report->verdict;
}
