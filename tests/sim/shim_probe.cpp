// SPDX-License-Identifier: MIT
// Issues MMC commands through libc's ioctl on a file, one per argument, and
// prints each result: the shim test's stand-in for a program we did not
// write. Usage: shim_probe FILE [flock:ex|flock:sh] OPCODE,ARG,FLAGS[,r|w,BLKSZ]...
// flock:ex and flock:sh take flock(2) on FILE's descriptor first and keep it,
// as the repair and check programs do with their device node.
#include <linux/ioctl.h>
#include <linux/mmc/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    alarm(30); // a probe stuck on a lock dies by SIGALRM rather than hang the suite
    int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        perror(argv[1]);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "flock:ex" || word == "flock:sh") {
            if (flock(fd, (word == "flock:ex" ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
                perror("flock");
                return 2;
            }
            continue;
        }
        mmc_ioc_cmd cmd{};
        char dir = 0;
        unsigned blksz = 0;
        std::sscanf(argv[i], "%u,%i,%i,%c,%u", &cmd.opcode, reinterpret_cast<int *>(&cmd.arg),
                    reinterpret_cast<int *>(&cmd.flags), &dir, &blksz);
        std::vector<unsigned char> data(blksz, 0);
        if (blksz > 0) {
            cmd.write_flag = dir == 'w';
            cmd.blksz = blksz;
            cmd.blocks = 1;
            mmc_ioc_cmd_set_data(cmd, data.data());
        }
        errno = 0;
        int ret = ioctl(fd, MMC_IOC_CMD, &cmd);
        std::printf("ret=%d errno=%s rsp0=0x%08x\n", ret, ret ? strerrorname_np(errno) : "0",
                    cmd.response[0]);
        std::fflush(stdout);
    }
    close(fd);
    return 0;
}
