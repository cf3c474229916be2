// SPDX-License-Identifier: MIT
// The recording that mendora_floor replays: a header, the command records
// exactly as they go to the driver, then the data the writes send and
// room for the reads. Written by floor_record on the machine that replays
// it (the records are in the host's own layout).
#ifndef BENCH_FLOOR_RECORDING_H
#define BENCH_FLOOR_RECORDING_H

#include <linux/mmc/ioctl.h>
#include <stdint.h>

#define FLOOR_MAGIC "MFLOOR1"

struct floor_header {
    char magic[8];
    uint32_t count; // records that follow the header
    uint32_t pad;
};

// In a stored record, data_ptr is an offset into the data that follows the
// records, or FLOOR_NO_DATA.
#define FLOOR_NO_DATA UINT64_MAX

#endif
