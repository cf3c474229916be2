// SPDX-License-Identifier: MIT
#include "common/device_guard.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "common/run_context.h"
#include "common/run_result.h"

// 50 tries 100 ms apart: about 5 seconds, counted in tries rather than on a
// clock so the wait stays bounded whatever the clock does.
#define LOCK_TRIES 50
#define LOCK_RETRY_NS 100000000L

int dare_lock_device(int fd, int operation)
{
    const struct timespec pause = {0, LOCK_RETRY_NS};
    for (int tries = 1;; tries++) {
        if (flock(fd, operation | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK || tries == LOCK_TRIES)
            return 1;
        nanosleep(&pause, NULL);
        // A signal cuts the pause short: an interrupted --json run ends
        // here, as a text run does at once.
        dare_run_stop_point();
    }
}

int dare_open_and_lock(const char *path, int operation, int *fd)
{
    *fd = open(path, O_RDWR);
    if (*fd < 0)
        return DEVICE_OPEN_FAILED;
    if (dare_lock_device(*fd, operation) != 0) {
        close(*fd);
        *fd = -1;
        return DEVICE_BUSY;
    }
    return DEVICE_LOCKED;
}

int dare_open_device(const char *path, int operation, struct run_result *run)
{
    int fd;
    int result = dare_open_and_lock(path, operation, &fd);
    if (result == DEVICE_OPEN_FAILED) {
        printf("%s open error\n", path);
        return -1;
    }
    run->opened = 1;
    if (result == DEVICE_BUSY) {
        printf("%s is in use by another run\n", path);
        run->busy = 1;
        return -1;
    }
    return fd;
}
