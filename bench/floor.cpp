// SPDX-License-Identifier: MIT
// mendora_floor: the least any program must do to send mendora's command
// sequence. It reads the distinct records of a recording (floor_record),
// then for every command copies its record, points it at its data and
// issues it, one ioctl each; the image is read through stdio as mendora
// reads it. It prints nothing. It links what mendora links (the C library
// only), so both pay the same start-up.
//
// Usage: mendora_floor RECORDING IMAGE DEVICE
// Exit status 0, or 1 when the recording or the image cannot be read or a
// command fails.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "bench/floor_recording.h"

static mmc_ioc_cmd records[FLOOR_MAX_RECORDS];
static unsigned char zeros[FLOOR_MAX_DATA];
static unsigned char chunk[FLOOR_MAX_DATA];

// Points cmd at its data; false when the image ends first.
static bool place_data(mmc_ioc_cmd &cmd, FILE *image)
{
    size_t len = static_cast<size_t>(cmd.blksz) * cmd.blocks;
    switch (cmd.data_ptr) {
    case FLOOR_NO_DATA:
        cmd.data_ptr = 0;
        return true;
    case FLOOR_IMAGE_DATA:
        mmc_ioc_cmd_set_data(cmd, chunk);
        return fread(chunk, 1, len, image) == len;
    case FLOOR_ZERO_DATA:
        mmc_ioc_cmd_set_data(cmd, zeros);
        return true;
    default:
        mmc_ioc_cmd_set_data(cmd, chunk);
        return true;
    }
}

static int replay(FILE *recording, FILE *image, int dev)
{
    floor_header header;
    if (fread(&header, sizeof(header), 1, recording) != 1 ||
        memcmp(header.magic, FLOOR_MAGIC, sizeof(header.magic)) != 0 ||
        header.records > FLOOR_MAX_RECORDS ||
        fread(records, sizeof(records[0]), header.records, recording) != header.records)
        return 1;
    for (uint32_t i = 0; i < header.commands; i++) {
        int which = getc(recording);
        if (which == EOF || static_cast<uint32_t>(which) >= header.records)
            return 1;
        mmc_ioc_cmd cmd = records[which];
        if (!place_data(cmd, image) || ioctl(dev, MMC_IOC_CMD, &cmd) != 0)
            return 1;
    }
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc != 4)
        return 1;
    FILE *recording = fopen(argv[1], "rb");
    FILE *image = fopen(argv[2], "rb");
    int dev = open(argv[3], O_RDWR);
    int status = recording != NULL && image != NULL && dev >= 0 ? replay(recording, image, dev) : 1;
    if (dev >= 0)
        close(dev);
    if (image != NULL)
        fclose(image);
    if (recording != NULL)
        fclose(recording);
    return status;
}
