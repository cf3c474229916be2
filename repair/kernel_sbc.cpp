// SPDX-License-Identifier: MIT
#include "repair/kernel_sbc.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "common/sysroot_file.h"

// The change is Linux's "mmc: core: Use mrq.sbc in close-ended ffu": in
// 6.8 and later, and in the stable series 6.1 from 6.1.76 and 5.10 from
// 5.10.210 (Debian's kernel changelogs, linux 6.1.76-1 and 5.10.216-1,
// list it under those upstream releases). Other series are not known here.
int dare_kernel_folds_sbc(int major, int minor, int patch)
{
    if (major > 6 || (major == 6 && minor >= 8))
        return 1;
    if (major == 6 && minor == 1)
        return patch >= 76;
    if (major == 5 && minor == 10)
        return patch >= 210;
    return -1;
}

// Debian's kernels keep the upstream release out of the version string
// ("6.1.0-28-armmp") and name it after "Debian " ("Debian 6.1.119-1");
// others give it as "Linux version 6.12.95...".
static int parse_version(const char *text, int *major, int *minor, int *patch)
{
    // The last one: the compiler's version may name Debian too.
    const char *debian = NULL;
    for (const char *at = strstr(text, " Debian "); at != NULL; at = strstr(at + 1, " Debian "))
        debian = at;
    if (debian != NULL && sscanf(debian + 8, "%d.%d.%d", major, minor, patch) == 3)
        return 0;
    *patch = 0;
    if (sscanf(text, "Linux version %d.%d.%d", major, minor, patch) >= 2)
        return 0;
    return -1;
}

void dare_check_kernel_sbc(const char *sysroot, struct preflight_check *check)
{
    struct line_reader r;
    char path[4096];
    if (dare_lines_open(&r, sysroot, "/proc/version", path, sizeof(path)) != 0) {
        dare_preflight_set_check(check, CHECK_RESULT_INFO,
                                 "%s cannot be read (%s): the kernel is not known", path,
                                 strerror(errno));
        return;
    }
    const char *line = dare_lines_next(&r);
    int major = 0, minor = 0, patch = 0;
    int parsed = line != NULL ? parse_version(line, &major, &minor, &patch) : -1;
    dare_lines_close(&r);
    if (parsed != 0) {
        dare_preflight_set_check(check, CHECK_RESULT_INFO, "%s names no kernel version", path);
        return;
    }
    switch (dare_kernel_folds_sbc(major, minor, patch)) {
    case 1:
        dare_preflight_set_check(check, CHECK_RESULT_INFO,
                                 "Linux %d.%d.%d makes CMD23 the write's sbc within one "
                                 "multi-command call: --atomic recommended, it sends no stop "
                                 "command after a chunk",
                                 major, minor, patch);
        break;
    case 0:
        dare_preflight_set_check(check, CHECK_RESULT_INFO,
                                 "Linux %d.%d.%d sends CMD23 on its own: a host with automatic "
                                 "CMD12 stops every chunk, with --atomic or without",
                                 major, minor, patch);
        break;
    default:
        dare_preflight_set_check(check, CHECK_RESULT_INFO,
                                 "Linux %d.%d.%d: whether it makes CMD23 the write's sbc is not "
                                 "known for this series",
                                 major, minor, patch);
        break;
    }
}
