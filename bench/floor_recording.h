// SPDX-License-Identifier: MIT
// The recording that mendora_floor replays: a header, the distinct command
// records of mendora's run (each exactly as it goes to the driver, but for
// its data pointer, which names where the data comes from), then one byte
// per command naming its record. A download repeats a handful of records
// thousands of times, so the recording stays a small fraction of the image,
// and the floor builds each command from it with no more memory traffic
// than mendora's own command set-up. Written by floor_record on the machine
// that replays it (the records are in the host's own layout).
#ifndef BENCH_FLOOR_RECORDING_H
#define BENCH_FLOOR_RECORDING_H

#include <linux/mmc/ioctl.h>
#include <stdint.h>

#define FLOOR_MAGIC "MFLOOR2"

struct floor_header {
    char magic[8];
    uint32_t records;  // distinct records that follow the header
    uint32_t commands; // bytes after the records, one per command
};

// Where a stored record's data comes from (its data_ptr field).
enum floor_data : uint64_t {
    FLOOR_NO_DATA,    // no data
    FLOOR_IMAGE_DATA, // the next blksz * blocks bytes of the image
    FLOOR_ZERO_DATA,  // zeros (the vendor sequence's blocks)
    FLOOR_READ_DATA,  // room for the data read
};

// At most this many distinct records (a command names its record in one
// byte); a download needs about a dozen.
#define FLOOR_MAX_RECORDS 256

// The largest data of one record the floor handles (mendora's own chunk).
#define FLOOR_MAX_DATA 512

#endif
