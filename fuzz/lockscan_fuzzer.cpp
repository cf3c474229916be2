// SPDX-License-Identifier: MIT
// lockscan's driver over an arbitrary EXT_CSD and health report: the verdict
// it prints must be the first row of its table that holds. Input: the
// EXT_CSD (512 bytes), then the health pages in the order they are read
// (zeros past the input's end); from the end, a 64-bit mask of the reads
// that fail (bit i: the i-th command, the EXT_CSD read included).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "common/emmc_ext_csd.h"
#include "common/mmc_flags.h"
#include "fuzz/mmc_standin.h"

#include "check/lockscan.h"

namespace
{

int out_fd = -1; // standard output goes here, one input at a time

// Reports on stderr, since standard output is the text under test.
[[noreturn]] void finding(const char *what, const std::string &out)
{
    std::fprintf(stderr, "lockscan: %s; output was:\n%s", what, out.c_str());
    std::abort();
}

bool ends_with(const std::string &s, const std::string &tail)
{
    // The size test keeps the subtraction from wrapping when s is shorter than tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The closing line ends belong to these texts, because ends_with compares exact bytes.
const std::string kFailed = "FFU Recovery Fail, Please contact Veltrano.\n\n";
const std::string kAtRisk = "This eMMC is at risk of Forced Read Only Mode.\n"
                            "Please execute Mendora to fix this issue.\n\n";
const std::string kIncomplete = "The FFU repair process has not been executed correctly, please "
                                "execute the Mendora again.\n\n";
const std::string kNoRisk = "This eMMC doesn't present PWP Risk.\n\n";
const std::string kUnknown =
    "This eMMC's health report could not be read completely; its PWP Risk is unknown.\n\n";
const std::string kNoExtCsd = "dare_emmc_read_extcsd Fail.\n";

std::string captured()
{
    // Text still in stdio's buffer would otherwise be missing from the memfd.
    std::fflush(stdout);
    std::string out(static_cast<size_t>(lseek(out_fd, 0, SEEK_END)), '\0');
    if (pread(out_fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
        std::abort();
    return out;
}

void clear_output()
{
    // Flushing first sends leftover text to the file, where the truncation drops it. The seek is
    // needed because truncating does not move the offset: the next write would start at the old
    // position and leave a gap of NUL bytes before it.
    std::fflush(stdout);
    if (ftruncate(out_fd, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    out_fd = memfd_create("fuzz-stdout", 0);
    if (out_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    uint64_t fail_mask = in.ConsumeIntegral<uint64_t>();
    std::vector<uint8_t> ext_csd = in.ConsumeBytes<uint8_t>(EXT_CSD_SIZE);
    // A short input is padded with zeros, so the fixed offsets read below stay in range.
    ext_csd.resize(EXT_CSD_SIZE);

    int sent = 0;
    bool health_failed = false, ext_csd_failed = false;
    standin::reset([&](mmc_ioc_cmd &cmd, uint8_t *buf) {
        if (cmd.write_flag != 0)
            finding("lockscan sent a write", "");
        int index = sent++;
        // The mask covers the first 64 commands; a mask of 5 fails the first and the third. The
        // index test also avoids a shift by 64 or more, which is undefined.
        if (index < 64 && (fail_mask >> index) & 1) {
            (cmd.opcode == MMC_SEND_EXT_CSD ? ext_csd_failed : health_failed) = true;
            return -1;
        }
        if (cmd.opcode == MMC_SEND_EXT_CSD) {
            std::memcpy(buf, ext_csd.data(), EXT_CSD_SIZE);
        } else {
            std::vector<uint8_t> page = in.ConsumeBytes<uint8_t>(512);
            // Cleared first because ConsumeBytes returns fewer bytes once the input runs out.
            std::memset(buf, 0, 512);
            std::copy(page.begin(), page.end(), buf);
        }
        return 0;
    });

    clear_output();
    char program[] = "lockscan", device[] = "/dev/null";
    char *argv[] = {program, device, nullptr};
    int status = lockscan_main(2, argv);
    std::string out = captured();
    if (status != 0)
        finding("exit status", out);
    const auto &cmds = standin::commands();
    if (cmds.empty() || cmds.back().opcode != MMC_SEND_EXT_CSD)
        finding("the EXT_CSD read must come last", out);

    // The program never received the EXT_CSD here, so the input's status and revision cannot be
    // used to judge its output.
    if (ext_csd_failed) {
        if (!ends_with(out, kNoExtCsd))
            finding("no verdict may follow a failed EXT_CSD read", out);
        return 0;
    }
    int s = ext_csd[EXT_CSD_PATCH_STATUS];
    auto rev = [&](const unsigned char *sig) {
        return std::memcmp(ext_csd.data() + EXT_CSD_FIRMWARE_VERSION, sig,
                           EXT_CSD_FIRMWARE_VERSION_LEN) == 0;
    };
    const std::string *want = nullptr; // null: the risk decides, or nothing
    // The first match wins, so status 2 gives the failure text whatever the revision and even when
    // health reads failed.
    if (s == 2)
        want = &kFailed;
    else if ((s == 1 || s == 3) && rev(FW_REV_FINAL))
        want = nullptr;
    else if (s == 0 && health_failed)
        want = rev(FW_REV_INTERIM) ? &kIncomplete : &kUnknown;
    else if (s == 3 && rev(FW_REV_INTERIM))
        want = &kIncomplete;

    if (want != nullptr) {
        if (!ends_with(out, *want))
            finding("verdict", out);
    } else if ((s == 1 || s == 3) && rev(FW_REV_FINAL)) {
        // Status is 1 or 3 here, hence one digit: the text is 55 characters and fits with its NUL.
        char line[64];
        std::snprintf(line, sizeof line,
                      "EXTCSD[506]= %x\nThis eMMC has been repaired by Mendora.\n", s);
        if (!ends_with(out, line))
            finding("repaired verdict", out);
    } else if (s == 0) {
        // All health reads succeeded on this path. The risk is not recomputed, so several endings
        // are accepted, but an interim revision may not end in kNoRisk.
        bool interim = rev(FW_REV_INTERIM);
        if (!ends_with(out, kAtRisk) && !ends_with(out, interim ? kIncomplete : kNoRisk) &&
            !ends_with(out, kUnknown))
            finding("status 0 must print a risk verdict", out);
        // The test above lets kUnknown through for any revision; this one rules it out for the
        // interim revision.
        if (interim && ends_with(out, kUnknown))
            finding("an interim revision goes before an unknown risk", out);
    } else if (!health_failed && !out.empty()) {
        // Silence is demanded only when no health read failed.
        finding("a state outside the table must print nothing", out);
    }
    return 0;
}
