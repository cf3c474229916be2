// SPDX-License-Identifier: MIT
// One check of mendora --dry-run: its id, its result and the line that says
// why. The dry run's driver and the checks themselves both fill these.
#ifndef REPAIR_PREFLIGHT_CHECK_H
#define REPAIR_PREFLIGHT_CHECK_H

// The checks, in the order they are made and reported.
enum check_id {
    CHECK_OPEN,
    CHECK_LOCK,
    CHECK_EXT_CSD,
    CHECK_STAGE,
    CHECK_FFU_SUPPORTED,
    CHECK_FW_UPDATE_ENABLED,
    CHECK_CAPACITY,
    CHECK_IMAGE,
    CHECK_FINAL_IMAGE,
    CHECK_MANIFEST,
    CHECK_WHOLE_DISK,
    CHECK_MMC_DISK,
    CHECK_CAP_SYS_RAWIO,
    CHECK_NO_RW_MOUNT,
    CHECK_COMMAND_QUEUEING,
    CHECK_RUNTIME_PM,
    CHECK_KERNEL_SBC,
    CHECK_COUNT
};

// How a check ended.
enum check_result {
    CHECK_RESULT_SKIP, // not applicable, or impossible after an earlier failure
    CHECK_RESULT_PASS,
    CHECK_RESULT_FAIL,
    CHECK_RESULT_INFO, // reported, never blocks
};

#define CHECK_DETAIL_SIZE 512

struct preflight_check {
    enum check_result result;
    char detail[CHECK_DETAIL_SIZE];
};

// Sets a check's result and its detail line (printf format).
void dare_preflight_set_check(struct preflight_check *check, enum check_result result,
                              const char *format, ...) __attribute__((format(printf, 3, 4)));

// "open", "lock", ... as docs/json.md names the checks; check is an
// enum check_id, the index into a report's checks.
const char *dare_preflight_check_id(int check);
// "pass", "fail", "info" or "skip".
const char *dare_preflight_result_name(enum check_result result);

#endif
