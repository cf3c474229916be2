// SPDX-License-Identifier: MIT
// mendora: takes an affected eMMC through the repair, one stage per run. The
// device's EXT_CSD tells which stage is due; the operator starts the program
// again, from the directory holding the firmware images, for the next one.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "common/device_guard.h"
#include "common/download_progress.h"
#include "common/emmc_ext_csd.h"
#include "common/mmc_command.h"
#include "common/program_options.h"
#include "common/run_context.h"
#include "repair/image_manifest.h"
#include "repair/listed_image.h"
#include "repair/mendora.h"
#include "repair/mendora_json.h"
#include "repair/mendora_run.h"
#include "repair/mendora_state_after.h"
#include "repair/preflight.h"
#include "repair/repair_stage.h"
#include "repair/rudo_vudo_zer.h"

static const struct program_usage mendora_usage = {
    "mendora",
    "[--dry-run] [--atomic] [--json] [--sysroot DIR] MMC_DEVICE",
    "Repairs the eMMC behind MMC_DEVICE (for example /dev/mmcblk0), one stage per\n"
    "run; run it from the directory that holds the firmware images. --dry-run\n"
    "reads the device's state only and tells what a run would do and what is\n"
    "missing; start every repair with it.\n",
    "  --dry-run          read EXT_CSD only; report the stage, the images and the\n"
    "                     field checks, end with \"ready\" (0), \"not ready\" (1)\n"
    "                     or \"nothing due\" (2)\n"
    "  --atomic           send each firmware chunk's commands in one\n"
    "                     MMC_IOC_MULTI_CMD call (mendora(8))\n"
    "  --json             one JSON document on standard output; the exit status\n"
    "                     tells the outcome (docs/json.md, mendora(8))\n"
    "  --sysroot DIR      read the system's files under DIR instead of /\n"
    "                     (DIR/proc/self/mountinfo, DIR/proc/swaps, DIR/sys)\n"
    "  -h, --help         this text\n"
    "  -V, --version      the program's version\n",
    OPTION_DRY_RUN | OPTION_ATOMIC,
};

// Exit status when the stage's image is not the one SHA256SUMS lists
// (sysexits' EX_DATAERR).
#define EXIT_IMAGE_MISMATCH 65

// Exit status of an --atomic run on a kernel that does not take
// MMC_IOC_MULTI_CMD (sysexits' EX_UNAVAILABLE).
#define EXIT_NO_MULTI_CMD 69

// Result of a stage whose working directory could not be obtained.
#define RUN_NO_CWD (-1)

// The steps and the image path of a run are noted in its record as they
// happen.
static void step_prompt(struct mendora_run *record, int step)
{
    dare_run_stop_point(); // an interrupted --json run ends before the step
    printf("MENDORA: Executing step %d ... ", step);
    fflush(NULL); // the prompt must show before the step's device traffic
    record->step_number[record->steps] = step;
    record->stage_began = 1;
}

// The step's verdict; the stage's verdict once its last step is OK or any
// step failed. A signal that came during the step ends an interrupted
// --json run before the verdict, where a text run would have ended too.
static int step_verdict(struct mendora_run *record, int result, int last_step)
{
    dare_run_stop_point();
    dare_progress_erase();
    puts(result == 0 ? "OK" : "FAIL");
    record->step_ok[record->steps++] = result == 0;
    if (result != 0)
        record->stage_result = STAGE_RESULT_FAIL;
    else if (last_step)
        record->stage_result = STAGE_RESULT_OK;
    return result;
}

// Fills path with the working directory and the image name of the stage.
// Returns RUN_NO_CWD after reporting on standard error.
static int build_image_path(struct mendora_run *record, char *path, enum repair_stage stage)
{
    if (dare_repair_image_path(path, stage, &record->run.state) != 0) {
        fflush(stdout); // keep the order of the lines when both streams share one file
        perror("getcwd() error");
        record->stage_result = STAGE_RESULT_NO_CWD;
        return RUN_NO_CWD;
    }
    memcpy(record->image_path, path, IMAGE_PATH_SIZE);
    return 0;
}

// The stage's download: from the sealed copy whose digest SHA256SUMS
// confirmed, or from the file when there is no SHA256SUMS.
static int download(int fd, int image_copy, const char *image_path)
{
    return image_copy >= 0 ? dare_emmc_ffu_copy(fd, image_copy, image_path)
                           : dare_emmc_ffu(fd, image_path);
}

// Steps 1 and 2: the vendor parameter sequence, then the interim firmware.
static int run_first_stage(struct mendora_run *record, int fd, int image_copy)
{
    step_prompt(record, 1);
    if (step_verdict(record, dare_Send_Vendor_CMD(fd), 0) != 0)
        return 0;

    char image_path[IMAGE_PATH_SIZE];
    if (build_image_path(record, image_path, STAGE_FIRST) != 0)
        return RUN_NO_CWD;
    step_prompt(record, 2);
    step_verdict(record, download(fd, image_copy, image_path), 1);
    return 0;
}

// Step 3. The pause before "OK" gives the device time to act on the
// notification before the operator moves on.
static int run_power_off_stage(struct mendora_run *record, int fd)
{
    step_prompt(record, 3);
    int result = dare_Patch_Process_In_PON(fd);
    if (result == 0) {
        dare_run_stop_point(); // an interrupted --json run does not pause
        sleep(3);
    }
    step_verdict(record, result, 1);
    return 0;
}

// Step 4: the final firmware, then the operator's all-clear.
static int run_final_stage(struct mendora_run *record, int fd, int image_copy)
{
    step_prompt(record, 4);
    char image_path[IMAGE_PATH_SIZE];
    if (build_image_path(record, image_path, STAGE_FINAL) != 0)
        return RUN_NO_CWD;
    if (step_verdict(record, download(fd, image_copy, image_path), 1) != 0)
        return 0;
    puts("\nYour eMMC has been repaired successfully. Your module is ready for use.");
    puts("The module can be safely powered off now.");
    return 0;
}

// With a SHA256SUMS in the working directory, the image of the due stage
// must be listed there and match before the stage sends anything; the
// stage then sends the very bytes that matched (*image_copy, else -1).
// Returns 0 when the stage may run; otherwise it has printed the one line
// that says why.
static int stage_image_verified(struct mendora_run *record, enum repair_stage stage,
                                int *image_copy)
{
    *image_copy = -1;
    if (stage != STAGE_FIRST && stage != STAGE_FINAL)
        return 0;
    char why[512];
    int result = dare_listed_image_copy(dare_repair_image_name(stage, &record->run.state),
                                        image_copy, why, sizeof(why));
    if (result == MANIFEST_ABSENT || result == MANIFEST_MATCHES)
        return 0;
    printf("MENDORA: %s; the stage was not started\n", why);
    record->stage_result = STAGE_RESULT_FAIL;
    return 1;
}

// With --atomic, a stage that downloads starts only on a driver that takes
// MMC_IOC_MULTI_CMD, asked before the stage's first command. Returns 0 when
// the stage may run; otherwise it has printed the one line that says why.
static int stage_multi_cmd_available(struct mendora_run *record, int fd, enum repair_stage stage)
{
    if (!record->atomic || (stage != STAGE_FIRST && stage != STAGE_FINAL))
        return 0;
    int error_number;
    if (dare_emmc_multi_cmd_probe(fd, &error_number) == 0)
        return 0;
    printf("MENDORA: --atomic: the kernel does not take MMC_IOC_MULTI_CMD on this device (%s); "
           "the stage was not started\n",
           strerror(error_number));
    record->stage_result = STAGE_RESULT_FAIL;
    return 1;
}

// Runs what the device's state calls for; states outside the repair's path
// print nothing. Returns RUN_NO_CWD or 0.
static int run_due_stage(struct mendora_run *record, int fd, enum repair_stage stage,
                         int image_copy)
{
    switch (stage) {
    case STAGE_RECOVERED:
        puts("MENDORA: This eMMC has been recovered by the Mendora");
        return 0;
    case STAGE_FIRST:
        return run_first_stage(record, fd, image_copy);
    case STAGE_POWER_OFF:
        return run_power_off_stage(record, fd);
    case STAGE_FINAL:
        return run_final_stage(record, fd, image_copy);
    case STAGE_REPAIR_FAILED:
        puts("Patching procedure failed, please contact Veltrano");
        return 0;
    default:
        return 0;
    }
}

// The stage the device's EXT_CSD calls for, from the verified image; then
// the state after it when the run is captured. Returns the text mode's exit
// status; fd stays open.
static int run_on_device(struct mendora_run *record, int fd)
{
    // No stage starts from an image that was not read.
    unsigned char *ext_csd = record->run.ext_csd;
    if (dare_emmc_read_extcsd(fd, ext_csd) != 0) {
        puts("dare_emmc_read_extcsd Fail");
        return 0;
    }
    record->run.have_ext_csd = 1;
    dare_repair_state_read(ext_csd, &record->run.state);
    record->stage = dare_repair_due_stage(record->run.state.state);
    dare_run_mark_decision(&record->run);
    int image_copy;
    if (stage_image_verified(record, record->stage, &image_copy) != 0)
        return EXIT_IMAGE_MISMATCH;
    if (stage_multi_cmd_available(record, fd, record->stage) != 0) {
        if (image_copy >= 0)
            close(image_copy);
        return EXIT_NO_MULTI_CMD;
    }
    int due = run_due_stage(record, fd, record->stage, image_copy);
    if (image_copy >= 0)
        close(image_copy);
    if (dare_run_capturing(&record->run))
        dare_mendora_read_state_after(fd, record);
    return due == RUN_NO_CWD ? -1 : 0;
}

// One run on the device, as text mode prints it. Returns the text mode's
// exit status.
static int repair_device(struct mendora_run *record, const char *device)
{
    dare_ffu_use_multi_cmd(record->atomic);
    // A second repair, or a check, between two commands of a step breaks it.
    int fd = dare_open_device(device, LOCK_EX, &record->run);
    if (fd < 0)
        return -1;
    int status = run_on_device(record, fd);
    close(fd);
    return status;
}

int mendora_main(int argc, char *argv[])
{
    if (argc < 2) {
        printf("Usage: %s <mmc_device>\n", argv[0]);
        return -1;
    }
    struct program_options options;
    if (dare_parse_options(argc, argv, &mendora_usage, &options) != 0)
        return options.exit_status;

    struct mendora_run repair = {}; // the path is used as given, no length limit
    repair.dry_run = options.dry_run;
    repair.atomic = options.atomic;
    struct run_context run;
    if (dare_run_begin(&run, &mendora_program, &options, &repair.run, &repair) != 0)
        return EXIT_NO_RECORD;

    int status = options.dry_run ? dare_preflight(&options, &repair.run, &repair.preflight,
                                                  &repair.stage, repair.image_path)
                                 : repair_device(&repair, options.device);
    return dare_run_end(&run, status);
}
