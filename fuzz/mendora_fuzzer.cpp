// SPDX-License-Identifier: MIT
// mendora's driver over an arbitrary EXT_CSD: the decision, and every step it
// starts, against a stand-in device. Input: the EXT_CSD of the first read
// (512 bytes), the EXT_CSD of later reads (512 bytes; the first one again
// when the input ends early), then from the end: the position of a command
// that fails (0: none) and how many status polls answer busy.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/emmc_ext_csd.h"
#include "common/mmc_flags.h"
#include "fuzz/mmc_standin.h"
#include "fuzz/scratch_dir.h"

#include "repair/mendora.h"

// The step-3 pause is real time; the fuzzer cannot wait for it.
extern "C" unsigned int sleep(unsigned int)
{
    return 0;
}

namespace
{

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "mendora: %s\n", what);
    std::abort();
}

using ExtCsd = std::vector<uint8_t>;

bool has_rev(const ExtCsd &e, const unsigned char *sig)
{
    return std::memcmp(e.data() + EXT_CSD_FIRMWARE_VERSION, sig, EXT_CSD_FIRMWARE_VERSION_LEN) == 0;
}

// The first command a run sends after its EXT_CSD read, by the decision
// table: CMD55 opens step 1, the POWERED_ON switch step 3, the download's
// EXT_CSD read step 4; 0 where the run only reports or does nothing.
uint32_t first_step_opcode(const ExtCsd &e)
{
    int status = e[EXT_CSD_PATCH_STATUS];
    bool patched = status == 1 || status == 3;
    if (patched && has_rev(e, FW_REV_FINAL))
        return 0;
    if (status == 0 && has_rev(e, FW_REV_BLANK))
        return MMC_APP_CMD;
    if (status == 0 && has_rev(e, FW_REV_INTERIM))
        return MMC_SWITCH;
    if (patched && has_rev(e, FW_REV_INTERIM))
        return MMC_SEND_EXT_CSD;
    return 0;
}

// The image files in a scratch working directory: two chunks each, the
// second short.
void make_images()
{
    if (chdir(make_scratch_dir("mendora-fuzz").c_str()) != 0)
        std::abort();
    for (const char *name :
         {"FW_4G_00_FFU_v2u70r082744a7d8.bin", "FW_8G_00_FFU_v2u70r082744a7d8.bin",
          "FW_4G_08_FFU_2revado661396162.bin", "FW_8G_08_FFU_2revado661396162.bin"}) {
        FILE *f = std::fopen(name, "wb");
        std::vector<uint8_t> image(700, 0xA5);
        if (f == nullptr || std::fwrite(image.data(), 1, image.size(), f) != image.size())
            std::abort();
        std::fclose(f);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    make_images();
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    unsigned fail_at = in.ConsumeIntegral<uint8_t>();
    unsigned busy_polls = in.ConsumeIntegralInRange<unsigned>(0, 3);
    ExtCsd first = in.ConsumeBytes<uint8_t>(EXT_CSD_SIZE);
    first.resize(EXT_CSD_SIZE);
    ExtCsd later = in.ConsumeBytes<uint8_t>(EXT_CSD_SIZE);
    if (later.size() < EXT_CSD_SIZE)
        later = first;

    unsigned sent = 0, busy_left = 0;
    standin::reset([&](mmc_ioc_cmd &cmd, uint8_t *buf) {
        if (++sent == fail_at) {
            cmd.response[0] = 0x900;
            return -1;
        }
        if (cmd.opcode == MMC_SEND_EXT_CSD)
            std::memcpy(buf, sent == 1 ? first.data() : later.data(), EXT_CSD_SIZE);
        if (cmd.opcode == MMC_WRITE_MULTIPLE_BLOCK)
            busy_left = busy_polls;
        cmd.response[0] = 0x900;
        if (cmd.opcode == MMC_SEND_STATUS && busy_left > 0) {
            busy_left--;
            cmd.response[0] = 0xE00;
        }
        return 0;
    });

    char program[] = "mendora", device[] = "/dev/null";
    char *argv[] = {program, device, nullptr};
    if (mendora_main(2, argv) != 0)
        finding("exit status of a run that reached the device");

    const auto &cmds = standin::commands();
    if (cmds.empty() || cmds[0].opcode != MMC_SEND_EXT_CSD)
        finding("a run must begin with the EXT_CSD read");
    if (fail_at != 0 && cmds.size() > fail_at)
        finding("a command was sent after a failed one");
    if (fail_at == 1)
        return 0;
    uint32_t want = first_step_opcode(first);
    uint32_t got = cmds.size() > 1 ? cmds[1].opcode : 0;
    if (got != want)
        finding("the decision started the wrong step");
    if (want == MMC_SWITCH && cmds[1].arg != 0x03220100u)
        finding("step 3 must begin with POWERED_ON");
    return 0;
}
