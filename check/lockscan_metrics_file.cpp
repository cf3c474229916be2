// SPDX-License-Identifier: MIT
// lockscan --json --metrics-file FILE: the check's metrics, written whole
// into FILE for node exporter's textfile collector, only ever in place of
// an earlier exposition and only from a check that reached its outcome.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check/lockscan_metrics.h"
#include "check/lockscan_metrics_file.h"
#include "check/lockscan_outcome.h"
#include "common/run_context.h"
#include "common/sysroot_file.h"

// What every exposition of lockscan begins with.
static const char exposition_start[] = "# HELP lockscan_";

// 0 when path may be replaced: it does not exist, or it is a regular file
// (not a link to one) that is empty or holds an exposition of lockscan.
// Anything else a mistyped path may name, a device node, a FIFO, another
// program's file, is left alone: -1 after a message on standard error.
static int may_replace(const char *path)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno == ENOENT)
            return 0;
        fprintf(stderr, "lockscan: cannot write %s: %s\n", path, strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "lockscan: will not replace %s: %s, not a regular file\n", path,
                dare_file_kind(st.st_mode));
        return -1;
    }
    char start[sizeof(exposition_start) - 1];
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "lockscan: cannot read %s: %s\n", path, strerror(errno));
        return -1;
    }
    ssize_t got = read(fd, start, sizeof(start));
    close(fd);
    if (got == 0 || (got == (ssize_t)sizeof(start) && memcmp(start, exposition_start, got) == 0))
        return 0;
    fprintf(stderr, "lockscan: will not replace %s: it does not hold metrics of lockscan\n", path);
    return -1;
}

int dare_lockscan_write_metrics_file(struct lockscan_run *scan, const char *path)
{
    dare_run_settle_outcome(&scan->run, dare_lockscan_outcome(scan));
    // An interrupted check is no result: the last one stays published.
    if (scan->run.outcome == OUTCOME_INTERRUPTED)
        return 0;
    if (may_replace(path) != 0)
        return -1;
    // Written beside the file and renamed over it, so that a reader of the
    // directory never sees half an exposition; the name does not end in
    // .prom, so the textfile collector passes it by meanwhile.
    char temp[4096];
    if (snprintf(temp, sizeof(temp), "%s.%ld", path, (long)getpid()) >= (int)sizeof(temp)) {
        fprintf(stderr, "lockscan: %s: name too long\n", path);
        return -1;
    }
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FILE *out = fd >= 0 ? fdopen(fd, "w") : NULL;
    if (out == NULL) {
        fprintf(stderr, "lockscan: cannot write %s: %s\n", temp, strerror(errno));
        if (fd >= 0)
            close(fd);
        unlink(temp);
        return -1;
    }
    int failed = dare_lockscan_write_exposition(out, scan) != 0 || fflush(out) != 0 ||
                 fsync(fileno(out)) != 0;
    int saved = errno;
    failed |= fclose(out) != 0;
    if (!failed && rename(temp, path) == 0)
        return 0;
    if (!failed)
        saved = errno;
    fprintf(stderr, "lockscan: cannot write %s: %s\n", path, strerror(saved));
    unlink(temp);
    return -1;
}
