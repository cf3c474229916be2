// SPDX-License-Identifier: MIT
// The card's identity as the kernel's MMC driver publishes it in sysfs, read
// without a command to the device: what the operator quotes to the maker.
#ifndef COMMON_CARD_IDENTITY_H
#define COMMON_CARD_IDENTITY_H

#define CARD_IDENTITY_FIELDS 8
#define CARD_IDENTITY_VALUE_SIZE 64

struct card_identity {
    // Values in the order of dare_card_identity_field, each without its
    // trailing line end; have[i] is 0 where the file is absent or unreadable.
    char value[CARD_IDENTITY_FIELDS][CARD_IDENTITY_VALUE_SIZE];
    int have[CARD_IDENTITY_FIELDS];
};

// The file name of field i: cid, name, serial, manfid, oemid, date, fwrev,
// hwrev.
const char *dare_card_identity_field(int i);

// Reads <sysroot>/sys/block/<disk>/device/<field> for the disk that device
// (a block device node, whole disk or partition) belongs to; sysroot NULL
// stands for "/". Returns 0, or -1 when device is not a block device or the
// disk's sysfs directory is absent. Files are opened without blocking, and
// only regular files are read.
int dare_card_identity_read(const char *sysroot, const char *device, struct card_identity *id);

#endif
