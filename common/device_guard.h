// Guards a run takes around opening the device: the device descriptor is
// never a standard stream, and one device serves one repair at a time.
#ifndef COMMON_DEVICE_GUARD_H
#define COMMON_DEVICE_GUARD_H

#include <sys/file.h>

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called
// before the device is opened, so the device never becomes a standard
// stream that printf or perror would write into.
void dare_keep_std_streams_open(void);

// Takes flock(operation) on fd, operation LOCK_EX or LOCK_SH. udev holds
// brief shared locks while it probes a disk, so a held lock is retried for
// about 5 seconds. Returns 0 when locked, non-zero when it is still held
// elsewhere (or cannot be taken at all).
int dare_lock_device(int fd, int operation);

#endif
