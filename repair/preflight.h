// mendora --dry-run: everything a run needs, checked without sending the
// device anything but one EXT_CSD read.
#ifndef REPAIR_PREFLIGHT_H
#define REPAIR_PREFLIGHT_H

#include "repair_stage.h"

struct mendora_run;
struct program_options;

// The checks, in the order they are made and reported.
#define CHECK_OPEN 0
#define CHECK_LOCK 1
#define CHECK_EXT_CSD 2
#define CHECK_STAGE 3
#define CHECK_IMAGE 4
#define CHECK_WHOLE_DISK 5
#define CHECK_MMC_DISK 6
#define CHECK_CAP_SYS_RAWIO 7
#define CHECK_NO_RW_MOUNT 8
#define CHECK_COMMAND_QUEUEING 9
#define CHECK_RUNTIME_PM 10
#define CHECK_COUNT 11

// Results of a check.
#define CHECK_SKIP 0 // not applicable, or impossible after an earlier failure
#define CHECK_PASS 1
#define CHECK_FAIL 2
#define CHECK_INFO 3 // reported, never blocks

#define CHECK_DETAIL_SIZE 384

struct preflight_check {
    int result;
    char detail[CHECK_DETAIL_SIZE];
};

struct preflight_image {
    int wanted; // the due stage sends an image
    char path[IMAGE_PATH_SIZE];
    int exists;
    int regular_file;
    int readable;
    char error[96];  // "" when the image can be sent
    long long size;  // -1 when unknown
    char sha256[65]; // "" when unknown
};

struct preflight_report {
    struct preflight_check checks[CHECK_COUNT];
    struct preflight_image image;
    int ready;
};

// The dry run: fills repair->preflight (and the state in repair->run),
// prints the text report and returns 0 when ready, 1 when not.
int dare_preflight(const struct program_options *options, struct mendora_run *repair);

// Sets a check's result and its detail line (printf format).
void dare_preflight_set_check(struct preflight_check *check, int result, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// "open", "lock", ... as docs/json.md names the checks.
const char *dare_preflight_check_id(int check);
// "pass", "fail", "info" or "skip".
const char *dare_preflight_result_name(int result);

#endif
