// SPDX-License-Identifier: MIT
// One check of mendora --dry-run: its id, its result and the line that says
// why. The dry run's driver and the checks themselves both fill these.
#ifndef REPAIR_PREFLIGHT_CHECK_H
#define REPAIR_PREFLIGHT_CHECK_H

// The checks, in the order they are made and reported.
#define CHECK_OPEN 0
#define CHECK_LOCK 1
#define CHECK_EXT_CSD 2
#define CHECK_STAGE 3
#define CHECK_FFU_SUPPORTED 4
#define CHECK_FW_UPDATE_ENABLED 5
#define CHECK_CAPACITY 6
#define CHECK_IMAGE 7
#define CHECK_FINAL_IMAGE 8
#define CHECK_MANIFEST 9
#define CHECK_WHOLE_DISK 10
#define CHECK_MMC_DISK 11
#define CHECK_CAP_SYS_RAWIO 12
#define CHECK_NO_RW_MOUNT 13
#define CHECK_COMMAND_QUEUEING 14
#define CHECK_RUNTIME_PM 15
#define CHECK_KERNEL_SBC 16
#define CHECK_COUNT 17

// Results of a check.
#define CHECK_SKIP 0 // not applicable, or impossible after an earlier failure
#define CHECK_PASS 1
#define CHECK_FAIL 2
#define CHECK_INFO 3 // reported, never blocks

#define CHECK_DETAIL_SIZE 512

struct preflight_check {
    int result;
    char detail[CHECK_DETAIL_SIZE];
};

// Sets a check's result and its detail line (printf format).
void dare_preflight_set_check(struct preflight_check *check, int result, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// "open", "lock", ... as docs/json.md names the checks.
const char *dare_preflight_check_id(int check);
// "pass", "fail", "info" or "skip".
const char *dare_preflight_result_name(int result);

#endif
