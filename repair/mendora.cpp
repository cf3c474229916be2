// mendora: takes an affected eMMC through the repair, one stage per run. The
// device's EXT_CSD tells which stage is due; the operator starts the program
// again, from the directory holding the firmware images, for the next one.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "device_guard.h"
#include "emmc_ext_csd.h"
#include "rudo_vudo_zer.h"

// getcwd gets this much room, so a working directory of 260 characters or
// more is refused; the image path buffer has room for the name behind it.
#define CWD_BUF_SIZE 260
#define IMAGE_NAME_LEN 34
#define IMAGE_PATH_SIZE (CWD_BUF_SIZE - 1 + IMAGE_NAME_LEN + 1)

// Image file names with the capacity class ("4G" or "8G") filled in.
#define INTERIM_IMAGE_NAME "/FW_%s_00_FFU_v2u70r082744a7d8.bin"
#define FINAL_IMAGE_NAME "/FW_%s_08_FFU_2revado661396162.bin"

// Result of a stage whose working directory could not be obtained.
#define STAGE_NO_CWD (-1)

static void step_prompt(int step)
{
    printf("MENDORA: Executing step %d ... ", step);
    fflush(NULL); // the prompt must show before the step's device traffic
}

static int step_verdict(int result)
{
    puts(result == 0 ? "OK" : "FAIL");
    return result;
}

// Fills path with the working directory and the image name of the device's
// capacity class. Returns STAGE_NO_CWD after reporting on standard error.
static int build_image_path(char *path, const char *name_format, const unsigned char *ext_csd)
{
    if (getcwd(path, CWD_BUF_SIZE) == NULL) {
        fflush(stdout); // keep the order of the lines when both streams share one file
        perror("getcwd() error");
        return STAGE_NO_CWD;
    }
    size_t len = strlen(path);
    snprintf(path + len, IMAGE_PATH_SIZE - len, name_format, dare_emmc_capacity_class(ext_csd));
    return 0;
}

// Steps 1 and 2: the vendor parameter sequence, then the interim firmware.
static int run_first_stage(int fd, const unsigned char *ext_csd)
{
    step_prompt(1);
    if (step_verdict(dare_Send_Vendor_CMD(fd)) != 0)
        return 0;

    char image_path[IMAGE_PATH_SIZE];
    if (build_image_path(image_path, INTERIM_IMAGE_NAME, ext_csd) != 0)
        return STAGE_NO_CWD;
    step_prompt(2);
    step_verdict(dare_emmc_ffu(fd, image_path));
    return 0;
}

// Step 3. The pause before "OK" gives the device time to act on the
// notification before the operator moves on.
static int run_power_off_stage(int fd)
{
    step_prompt(3);
    int result = dare_Patch_Process_In_PON(fd);
    if (result == 0)
        sleep(3);
    step_verdict(result);
    return 0;
}

// Step 4: the final firmware, then the operator's all-clear.
static int run_final_stage(int fd, const unsigned char *ext_csd)
{
    step_prompt(4);
    char image_path[IMAGE_PATH_SIZE];
    if (build_image_path(image_path, FINAL_IMAGE_NAME, ext_csd) != 0)
        return STAGE_NO_CWD;
    if (step_verdict(dare_emmc_ffu(fd, image_path)) != 0)
        return 0;
    puts("\nYour eMMC has been repaired successfully. Your module is ready for use.");
    puts("The module can be safely powered off now.");
    return 0;
}

// Runs what the device's state calls for; states outside the repair's path
// print nothing. Returns STAGE_NO_CWD or 0.
static int run_due_stage(int fd, const unsigned char *ext_csd)
{
    int status = dare_emmc_patch_status(ext_csd);

    if (dare_emmc_status_is_patched(status) && dare_emmc_fw_rev_is(ext_csd, FW_REV_FINAL)) {
        puts("MENDORA: This eMMC has been recovered by the Mendora");
        return 0;
    }
    if (status == PATCH_STATUS_PENDING && dare_emmc_fw_rev_is(ext_csd, FW_REV_BLANK))
        return run_first_stage(fd, ext_csd);
    if (status == PATCH_STATUS_PENDING && dare_emmc_fw_rev_is(ext_csd, FW_REV_INTERIM))
        return run_power_off_stage(fd);
    if (dare_emmc_status_is_patched(status) && dare_emmc_fw_rev_is(ext_csd, FW_REV_INTERIM))
        return run_final_stage(fd, ext_csd);
    if (status == PATCH_STATUS_FAILED)
        puts("Patching procedure failed, please contact Veltrano");
    return 0;
}

int main(int argc, char *argv[])
{
    // A reader of the output that goes away (mendora ... | head -1) must not
    // end the run between two commands of a step.
    signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        printf("Usage: %s <mmc_device>\n", argv[0]);
        exit(-1);
    }

    // The path is used as given: no copy, so no length limit.
    const char *device = argv[1];
    dare_keep_std_streams_open();
    int fd = open(device, O_RDWR);
    if (fd < 0) {
        printf("%s open error\n", device);
        return -1;
    }
    // A second repair, or a check, between two commands of a step breaks it.
    if (dare_lock_device(fd, LOCK_EX) != 0) {
        printf("%s is in use by another run\n", device);
        close(fd);
        return -1;
    }

    // No stage starts from an image that was not read.
    unsigned char ext_csd[EXT_CSD_SIZE];
    if (dare_emmc_read_extcsd(fd, ext_csd) != 0) {
        puts("dare_emmc_read_extcsd Fail");
    } else if (run_due_stage(fd, ext_csd) == STAGE_NO_CWD) {
        return -1;
    }

    close(fd);
    return 0;
}
