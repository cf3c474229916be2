// SPDX-License-Identifier: MIT
// mendora_floor: the least any program must do to send mendora's command
// sequence. It reads a recording (floor_record) with one read, then issues
// its records one ioctl each, and prints nothing. It links what mendora
// links (the C library only), so both pay the same start-up; that is also
// why it holds its one buffer with malloc and free: even std::unique_ptr
// pulls in the C++ runtime library.
//
// Usage: mendora_floor RECORDING DEVICE
// Exit status 0, or 1 when the recording cannot be read or a command fails.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor_recording.h"

static unsigned char *read_recording(const char *path, size_t *size)
{
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return NULL;
    unsigned char *bytes = static_cast<unsigned char *>(malloc(st.st_size));
    if (bytes != NULL && read(fd, bytes, st.st_size) != st.st_size) {
        free(bytes);
        bytes = NULL;
    }
    close(fd);
    *size = st.st_size;
    return bytes;
}

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 1;
    size_t size = 0;
    unsigned char *bytes = read_recording(argv[1], &size);
    if (bytes == NULL || size < sizeof(floor_header))
        return 1;
    floor_header header;
    memcpy(&header, bytes, sizeof(header));
    size_t records_end = sizeof(header) + header.count * sizeof(mmc_ioc_cmd);
    if (memcmp(header.magic, FLOOR_MAGIC, sizeof(header.magic)) != 0 || records_end > size)
        return 1;

    int dev = open(argv[2], O_RDWR);
    if (dev < 0)
        return 1;
    mmc_ioc_cmd *records = reinterpret_cast<mmc_ioc_cmd *>(bytes + sizeof(header));
    unsigned char *data = bytes + records_end;
    int status = 0;
    for (uint32_t i = 0; i < header.count && status == 0; i++) {
        if (records[i].data_ptr == FLOOR_NO_DATA)
            records[i].data_ptr = 0;
        else
            mmc_ioc_cmd_set_data(records[i], data + records[i].data_ptr);
        status = ioctl(dev, MMC_IOC_CMD, &records[i]) == 0 ? 0 : 1;
    }
    close(dev);
    free(bytes);
    return status;
}
