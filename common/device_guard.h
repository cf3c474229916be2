// SPDX-License-Identifier: MIT
// Guards a run takes around opening the device: one device serves one
// repair at a time. (That the device descriptor is never a standard stream
// is seen to when the run begins, run_context.h.)
#ifndef COMMON_DEVICE_GUARD_H
#define COMMON_DEVICE_GUARD_H

#include <sys/file.h>

// Takes flock(operation) on fd, operation LOCK_EX or LOCK_SH: the block
// device locking convention of systemd-udevd, which takes LOCK_SH|LOCK_NB
// on a disk while it handles the disk's events and leaves a disk alone that
// someone holds LOCK_EX on (systemd NEWS, version 214). As udev's locks are
// brief, a held lock is retried for about 5 seconds. Returns 0 when locked,
// non-zero when it is still held elsewhere (or cannot be taken at all).
int dare_lock_device(int fd, int operation);

// Results of dare_open_and_lock.
#define DEVICE_LOCKED 0      // opened read-write and locked
#define DEVICE_OPEN_FAILED 1 // the node does not open; errno says why
#define DEVICE_BUSY 2        // opened, but another run holds the lock

// Opens the device node at path read-write and locks it with operation,
// printing nothing: the caller words its own lines. *fd is the locked
// descriptor with DEVICE_LOCKED, else -1 (a busy node is closed again).
int dare_open_and_lock(const char *path, int operation, int *fd);

struct run_result;

// Opens the device node at path read-write and locks it with operation,
// noting both in run. When the node does not open, or another run still
// holds it, prints the line that says so and returns -1; otherwise the
// descriptor.
int dare_open_device(const char *path, int operation, struct run_result *run);

#endif
