// SPDX-License-Identifier: MIT
#include "common/download_progress.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// A terminal redraws at most this often; the last chunk is always shown.
#define REDRAW_INTERVAL_NS 100000000LL

static struct {
    int active; // a download is under way and standard error is a terminal
    uint32_t total;
    long long started_ns;
    long long drawn_ns;
    int shown; // characters of the line now on the terminal
} progress;

static long long now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Steps back over the line on the terminal, blanking it when asked.
static void back_over_line(char *buf, size_t size, int blank)
{
    size_t n = 0;
    for (int pass = 0; pass < (blank ? 3 : 1); pass++) {
        char c = pass == 1 ? ' ' : '\b';
        for (int i = 0; i < progress.shown && n < size; i++)
            buf[n++] = c;
    }
    fwrite(buf, 1, n, stderr);
}

void dare_progress_begin(uint32_t total)
{
    memset(&progress, 0, sizeof(progress));
    if (!isatty(STDERR_FILENO))
        return;
    progress.active = 1;
    progress.total = total;
    progress.started_ns = now_ns();
}

void dare_progress_update(uint32_t sent)
{
    if (!progress.active)
        return;
    long long now = now_ns();
    if (sent < progress.total && now - progress.drawn_ns < REDRAW_INTERVAL_NS)
        return;
    progress.drawn_ns = now;

    double seconds = (double)(now - progress.started_ns) / 1e9;
    double rate = seconds > 0 ? (double)sent / seconds / 1024.0 : 0.0;
    unsigned percent = progress.total ? (unsigned)((uint64_t)sent * 100u / progress.total) : 100u;
    char line[96];
    int len = snprintf(line, sizeof(line), "%lu of %lu bytes (%u%%), %.1f KiB/s",
                       (unsigned long)sent, (unsigned long)progress.total, percent, rate);
    if (len < 0)
        return;
    if (len >= (int)sizeof(line))
        len = (int)sizeof(line) - 1;

    char back[3 * sizeof(line)];
    back_over_line(back, sizeof(back), len < progress.shown);
    fwrite(line, 1, (size_t)len, stderr);
    progress.shown = len;
    fflush(stderr);
}

void dare_progress_erase(void)
{
    if (progress.shown > 0) {
        char back[3 * 96];
        back_over_line(back, sizeof(back), 1);
        fflush(stderr);
    }
    progress.shown = 0;
}
