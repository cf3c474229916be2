// SPDX-License-Identifier: MIT
// A virtual device driven in-process: created by the real `emmcsim create`,
// then fed command records through the same host layer the shim uses.
#ifndef TESTS_SIM_SIM_DEVICE_H
#define TESTS_SIM_SIM_DEVICE_H

#include <linux/ioctl.h>
#include <linux/mmc/ioctl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/device_state.h"
#include "sim/host.h"
#include "sim/state_file.h"
#include "tests/support/e2e.h"

namespace simtest
{

struct Sent {
    int ret;
    int err;
    mmc_ioc_cmd cmd; // as the call left it
};

// One command record; with data, blocks of blksz bytes at data.
inline mmc_ioc_cmd make_cmd(uint32_t opcode, uint32_t arg, uint32_t flags, int write_flag = 0,
                            uint8_t *data = nullptr, uint32_t blksz = 0, uint32_t blocks = 1)
{
    mmc_ioc_cmd cmd{};
    cmd.opcode = opcode;
    cmd.arg = arg;
    cmd.flags = flags;
    if (data != nullptr) {
        cmd.write_flag = write_flag;
        cmd.blksz = blksz;
        cmd.blocks = blocks;
        mmc_ioc_cmd_set_data(cmd, data);
    }
    return cmd;
}

class SimDevice
{
  public:
    explicit SimDevice(std::vector<std::string> create_args = {})
        : module_(std::move(create_args)), file_(emmcsim::StateFile::open(module_.state()))
    {
    }

    const e2e::VirtualModule &module() const
    {
        return module_;
    }

    Sent send(uint32_t opcode, uint32_t arg, uint32_t flags, int write_flag = 0,
              uint8_t *data = nullptr, uint32_t blksz = 0, uint32_t blocks = 1)
    {
        return send(make_cmd(opcode, arg, flags, write_flag, data, blksz, blocks));
    }

    Sent send(mmc_ioc_cmd cmd)
    {
        emmcsim::RequestResult r = emmcsim::serve_request(file_, MMC_IOC_CMD, &cmd, faults_);
        return Sent{r.ret, r.err, cmd};
    }

    emmcsim::DeviceState state()
    {
        emmcsim::DeviceState st;
        file_.load(st);
        return st;
    }

    std::vector<uint8_t> ext_csd()
    {
        std::vector<uint8_t> buf(512, 0);
        send(8, 0, 0xB5, 0, buf.data(), 512);
        return buf;
    }

    // Sends an image the way the repair's download does: per chunk (512
    // bytes there) SWITCH into FFU mode, CMD23, CMD25, CMD13 until ready,
    // SWITCH back.
    void download(const std::vector<uint8_t> &image, size_t chunk_size = 512)
    {
        for (size_t off = 0; off < image.size(); off += chunk_size) {
            std::vector<uint8_t> chunk(image.begin() + off,
                                       image.begin() + std::min(image.size(), off + chunk_size));
            send(6, 0x031E0100, 0x1D);
            send(23, 1, 0x95);
            send(25, 0xFFFFFFFF, 0xB5, 1, chunk.data(), static_cast<uint32_t>(chunk.size()));
            while ((send(13, 0x00010000, 0x15).cmd.response[0] & 0xF00) != 0x900) {
            }
            send(6, 0x031E0000, 0x1D);
        }
    }

    void vendor_halves(bool first = true, bool second = true)
    {
        std::vector<uint8_t> zeros(512, 0);
        for (auto [wanted, arg] : {std::pair{first, 0x71383D42u}, std::pair{second, 0x00293E1Bu}}) {
            if (!wanted)
                continue;
            send(55, 0x00010000, 0x95);
            send(6, arg, 0x1D);
            send(56, 0x1C2, 0xB5, 1, zeros.data(), 512);
        }
    }

    std::vector<uint8_t> image(bool interim)
    {
        const char *cls = state().ext_csd[214] == 0x74 ? "4G" : "8G";
        return module_.image(
            std::string("FW_") + cls +
            (interim ? "_00_FFU_v2u70r082744a7d8.bin" : "_08_FFU_2revado661396162.bin"));
    }

  private:
    e2e::VirtualModule module_;
    emmcsim::StateFile file_;
    std::vector<emmcsim::Fault> faults_;
};

} // namespace simtest

#endif
