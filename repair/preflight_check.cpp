// SPDX-License-Identifier: MIT
#include "repair/preflight_check.h"

#include <stdarg.h>
#include <stdio.h>

// Turns check and result numbers into the words a report shows, and records how a check ended.
// Both name tables are indexed directly by enum value without a bounds check, so their order must
// follow check_id and check_result.
static const char *const check_ids[CHECK_COUNT] = {
    "open",          "lock",          "ext-csd",
    "stage",         "ffu-supported", "fw-update-enabled",
    "capacity",      "image",         "final-image",
    "manifest",      "whole-disk",    "mmc-disk",
    "cap-sys-rawio", "no-rw-mount",   "command-queueing",
    "runtime-pm",    "kernel-sbc"};

const char *dare_preflight_check_id(int check)
{
    return check_ids[check];
}

const char *dare_preflight_result_name(enum check_result result)
{
    static const char *const names[] = {"skip", "pass", "fail", "info"};
    return names[result];
}

void dare_preflight_set_check(struct preflight_check *check, enum check_result result,
                              const char *format, ...)
{
    va_list args;
    va_start(args, format);
    check->result = result;
    // Longer text is cut to 511 characters plus the terminating null.
    vsnprintf(check->detail, sizeof(check->detail), format, args);
    va_end(args);
}
