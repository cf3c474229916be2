// SPDX-License-Identifier: MIT
// mmc_probe: sends, on a real kernel, the requests whose handling the
// virtual eMMC has to model, and prints one line per request:
//
//   <request>: ret=<ioctl result> errno=<name or 0> rsp0=0x<response word 0>
//
// `mmc_probe extcsd DEVICE` sends only the EXT_CSD read. `mmc_probe all
// DEVICE PARTITION` sends mendora's firmware download commands for one
// chunk, one ioctl each and as one CMD23 + CMD25 request, a command the
// card does not answer, then the requests the kernel refuses before the
// card sees anything. `mmc_probe download DEVICE` sends only the download
// commands.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "common/mmc_command.h"

namespace
{

constexpr __u32 kModeConfigEnter = 0x031E0100u; // SWITCH MODE_CONFIG[30] := 1
constexpr __u32 kModeConfigLeave = 0x031E0000u; // SWITCH MODE_CONFIG[30] := 0
constexpr __u32 kFfuAddress = 0xFFFFFFFFu;
constexpr __u32 kUnansweredOpcode = 60; // reserved for the manufacturer

struct Outcome {
    int ret;
    int err;
    __u32 rsp0;
};

void report(const char *request, const Outcome &o)
{
    const char *name = o.err ? strerrorname_np(o.err) : "0";
    std::printf("%s: ret=%d errno=%s rsp0=0x%08x\n", request, o.ret, name ? name : "?", o.rsp0);
    std::fflush(stdout);
}

// One MMC_IOC_CMD through the command layer the programs use.
Outcome send(int fd, __u32 opcode, __u32 arg, unsigned flags, int write_flag = 0,
             void *data = nullptr, unsigned blksz = 0)
{
    mmc_ioc_cmd cmd;
    errno = 0;
    int ret = dare_emmc_send_data_cmd(fd, &cmd, opcode, arg, flags, write_flag, data, blksz);
    return {ret, ret ? errno : 0, cmd.response[0]};
}

// A raw ioctl whose record the caller built.
Outcome raw(int fd, unsigned long request, void *arg, const mmc_ioc_cmd *rsp = nullptr)
{
    errno = 0;
    int ret = ::ioctl(fd, request, arg);
    return {ret, ret ? errno : 0, rsp ? rsp->response[0] : 0};
}

struct Fd {
    explicit Fd(const char *path) : fd(::open(path, O_RDWR)) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

void probe_extcsd(int fd)
{
    std::vector<uint8_t> ext_csd(512);
    report("CMD8 EXT_CSD read",
           send(fd, MMC_SEND_EXT_CSD, 0, MMC_FLAGS_ADTC_R1, 0, ext_csd.data(), 512));
}

void probe_download(int fd)
{
    std::vector<uint8_t> chunk(512, 0x5A);
    report("CMD6 MODE_CONFIG=1 (R1B)", send(fd, MMC_SWITCH, kModeConfigEnter, MMC_FLAGS_AC_R1B));
    report("CMD23 1 block", send(fd, MMC_SET_BLOCK_COUNT, 1, MMC_FLAGS_AC_R1_SPI));
    report("CMD25 512 bytes to 0xffffffff", send(fd, MMC_WRITE_MULTIPLE_BLOCK, kFfuAddress,
                                                 MMC_FLAGS_ADTC_R1, 1, chunk.data(), 512));
    report("CMD13", send(fd, MMC_SEND_STATUS, MMC_RCA1_ARG, MMC_FLAGS_AC_R1));

    // The same pair as one request: the kernel turns the CMD23 into the
    // CMD25's set-block-count.
    std::vector<uint8_t> multi(sizeof(mmc_ioc_multi_cmd) + 2 * sizeof(mmc_ioc_cmd), 0);
    auto *m = reinterpret_cast<mmc_ioc_multi_cmd *>(multi.data());
    m->num_of_cmds = 2;
    m->cmds[0].opcode = MMC_SET_BLOCK_COUNT;
    m->cmds[0].arg = 1;
    m->cmds[0].flags = MMC_FLAGS_AC_R1_SPI;
    m->cmds[1].opcode = MMC_WRITE_MULTIPLE_BLOCK;
    m->cmds[1].arg = kFfuAddress;
    m->cmds[1].flags = MMC_FLAGS_ADTC_R1;
    m->cmds[1].write_flag = 1;
    m->cmds[1].blksz = 512;
    m->cmds[1].blocks = 1;
    mmc_ioc_cmd_set_data(m->cmds[1], chunk.data());
    report("MULTI_CMD CMD23 + CMD25", raw(fd, MMC_IOC_MULTI_CMD, m, &m->cmds[1]));

    report("CMD6 MODE_CONFIG=0 (R1B)", send(fd, MMC_SWITCH, kModeConfigLeave, MMC_FLAGS_AC_R1B));
}

void probe_refusals(int fd, const char *partition)
{
    mmc_ioc_cmd cmd = {};
    cmd.opcode = MMC_SEND_EXT_CSD;
    cmd.flags = MMC_FLAGS_ADTC_R1;
    cmd.blksz = 512;
    cmd.blocks = 1025; // 512.5 KiB
    report("CMD8 of 1025 blocks", raw(fd, MMC_IOC_CMD, &cmd, &cmd));

    cmd = {};
    cmd.opcode = MMC_SEND_EXT_CSD;
    cmd.flags = MMC_FLAGS_ADTC_R1;
    cmd.blksz = 512;
    cmd.blocks = 1;
    cmd.data_ptr = 4096; // the first page is never mapped
    report("CMD8 into an unmapped buffer", raw(fd, MMC_IOC_CMD, &cmd, &cmd));

    report("MMC_IOC_CMD with an unmapped record",
           raw(fd, MMC_IOC_CMD, reinterpret_cast<void *>(4096)));

    mmc_ioc_multi_cmd many = {};
    many.num_of_cmds = 256;
    report("MULTI_CMD of 256 commands", raw(fd, MMC_IOC_MULTI_CMD, &many));

    // MMC_IOC_CMD's number with a record 8 bytes too long.
    struct longer {
        mmc_ioc_cmd cmd;
        uint64_t extra;
    } big = {};
    report("MMC_IOC_CMD of a wrong size", raw(fd, _IOWR(MMC_BLOCK_MAJOR, 0, longer), &big));

    for (const char *other : {partition, "/dev/null"}) {
        Fd node(other);
        std::vector<uint8_t> ext_csd(512);
        std::string request = std::string("CMD8 on ") + other;
        report(request.c_str(),
               send(node.fd, MMC_SEND_EXT_CSD, 0, MMC_FLAGS_ADTC_R1, 0, ext_csd.data(), 512));
    }
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!(((mode == "extcsd" || mode == "download") && argc == 3) ||
          (mode == "all" && argc == 4))) {
        std::fputs("usage: mmc_probe extcsd|download DEVICE | mmc_probe all DEVICE PARTITION\n",
                   stderr);
        return 2;
    }
    Fd device(argv[2]);
    if (device.fd < 0) {
        std::fprintf(stderr, "mmc_probe: cannot open %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    if (mode == "download") {
        probe_download(device.fd);
        return 0;
    }
    probe_extcsd(device.fd);
    if (mode == "all") {
        probe_download(device.fd);
        report("CMD60 (unanswered)", send(device.fd, kUnansweredOpcode, 0, MMC_FLAGS_AC_R1));
        probe_refusals(device.fd, argv[3]);
    }
    return 0;
}
