// SPDX-License-Identifier: MIT
#include "sim/host.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "common/mmc_flags.h"
#include "sim/device.h"
#include "sim/fault.h"
#include "sim/firmware.h"
#include "sim/linux_host.h"

namespace emmcsim
{
namespace
{

// Whether [p, p + len) is mapped in this process, as the driver's
// copy_from_user/copy_to_user would find out.
bool reachable(uint64_t addr, uint64_t len)
{
    // Also refuses a range that would wrap or, in a 32-bit process, an address too large for a
    // pointer, since the sums below rely on neither happening.
    if (addr == 0 || addr > UINTPTR_MAX || len > UINTPTR_MAX - addr)
        return false;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // mincore wants a page-aligned start and one vector byte per page touched. With 4096-byte
    // pages, addr 0x1ff0 and len 0x20 give start 0x1000, end 0x2010 and 2 pages, although the
    // range is only 32 bytes long.
    uintptr_t start = static_cast<uintptr_t>(addr) & ~(page - 1);
    uintptr_t end = static_cast<uintptr_t>(addr + len);
    size_t pages = (end - start + page - 1) / page;
    std::vector<unsigned char> vec(pages);
    // Only success counts: mincore fails with ENOMEM when part of the range is unmapped, and which
    // pages are resident does not matter.
    return mincore(reinterpret_cast<void *>(start), end - start, vec.data()) == 0;
}

bool matches(const Fault &f, const mmc_ioc_cmd &cmd)
{
    return f.opcode == kAnyOpcode || f.opcode == cmd.opcode;
}

bool is_switch_to(const mmc_ioc_cmd &cmd, const DeviceState &st, uint32_t index)
{
    // After CMD55, opcode 6 is an application command, not SWITCH. Access mode 0 in bits 24 and 25
    // selects a command set and writes no byte. Example: 0x03220100 has access 3 and index 0x22,
    // so it matches index 34.
    return cmd.opcode == MMC_SWITCH && !st.app_cmd && ((cmd.arg >> 24) & 3) != 0 &&
           ((cmd.arg >> 16) & 0xFF) == index;
}

// Finds the fault that takes this command, advancing the countdowns of
// every triggered fault it passes. Fired faults are removed from the list.
template <typename It>
bool take_fault(It begin, It end, const mmc_ioc_cmd &cmd, const DeviceState &st, Fault &fired)
{
    bool found = false;
    for (It it = begin; it != end; ++it) {
        Fault &f = *it;
        switch (f.kind) {
        case FaultKind::None:
            break;
        case FaultKind::Fail:
        case FaultKind::PowerLoss:
        case FaultKind::Signal:
            if (!matches(f, cmd))
                break;
            // With a countdown of 2 the first match leaves 1 and the second fires. A fault that is
            // due while another has already fired stays at 1 and waits for the next match.
            if (f.countdown > 1) {
                --f.countdown;
            } else if (!found) {
                fired = f;
                f.kind = FaultKind::None;
                found = true;
            }
            break;
        case FaultKind::Busy:
            if (found || cmd.opcode != MMC_SEND_STATUS || (cmd.arg >> 16) != 1)
                break;
            // Copied before the kind is cleared, so the caller still sees Busy on the last poll.
            // With param 2, the first poll leaves 1 and the second brings 0 and retires the fault.
            fired = f;
            found = true;
            if (f.param != kBusyForever && --f.param == 0)
                f.kind = FaultKind::None;
            break;
        case FaultKind::Pin:
            if (found || !is_switch_to(cmd, st, f.param))
                break;
            fired = f;
            f.kind = FaultKind::None;
            found = true;
            break;
        }
    }
    return found;
}

// Carries out the commands of one request on the DeviceState the caller loaded, collecting trace
// text in lines; the caller saves both, except that a power-loss fault saves them itself. One
// object has to serve the whole request, because previous_opcode_ passes from command to command.
// fired_signal_, read_filled_ and reached_card_ are reset before each call of answer() and are how
// it reports back to command().
class Session
{
  public:
    Session(StateFile &file, DeviceState &st, std::vector<Fault> &process_faults)
        : file_(file), st_(st), process_faults_(process_faults)
    {
    }

    // One command record; returns the ioctl result and sets `err`.
    int command(mmc_ioc_cmd &cmd, int &err);
    std::string lines;
    int signal = 0; // from a signal fault, for the shim to raise

  private:
    int answer(mmc_ioc_cmd &cmd, uint8_t *data, int &err);

    StateFile &file_;
    DeviceState &st_;
    // Belongs to the caller and is changed in place: countdowns drop and finished faults are
    // erased.
    std::vector<Fault> &process_faults_;
    bool read_filled_ = false;              // a failing fault filled the read buffer all the same
    int fired_signal_ = 0;                  // a signal fault fired on the command being answered
    bool reached_card_ = false;             // the card answered it, not a failing fault
    uint32_t previous_opcode_ = kAnyOpcode; // of this request
};

int Session::command(mmc_ioc_cmd &cmd, int &err)
{
    // Widened before multiplying, as the product of two 32-bit factors could wrap and pass the
    // size test.
    const uint64_t len = static_cast<uint64_t>(cmd.blksz) * cmd.blocks;
    int ret;
    std::string digest = "-";
    // A command refused here or in the next branch gets a trace line but does not reach answer(),
    // so it neither raises st_.commands nor moves a fault countdown.
    if (len > MMC_IOC_MAX_BYTES) {
        ret = -1;
        err = EOVERFLOW;
        if (cmd.data_ptr != 0)
            digest = std::to_string(len) + ":unread";
    } else if (len > 0 && !reachable(cmd.data_ptr, len)) {
        ret = -1;
        err = EFAULT;
        if (cmd.data_ptr != 0)
            digest = std::to_string(len) + ":unread";
    } else {
        auto *data =
            len > 0 ? reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(cmd.data_ptr)) : nullptr;
        read_filled_ = false;
        fired_signal_ = 0;
        reached_card_ = false;
        ret = answer(cmd, data, err);
        // A failed read leaves the program's buffer as it was, often never
        // written: there is nothing of the device's to digest.
        const bool untouched = ret != 0 && cmd.write_flag == 0 && !read_filled_;
        if (cmd.data_ptr != 0)
            digest = std::to_string(len) + ":" +
                     (untouched ? std::string("untouched")
                                : short_digest(data, static_cast<size_t>(len)));
    }
    std::string host_lines;
    // A pinned SWITCH counts as answered by the card and gets the host's follow-up; a busy poll or
    // a failing fault does not, even with ret 0.
    if (ret == 0 && reached_card_ && st_.host == HostMode::Linux612Sdhci) {
        Device device(st_, file_);
        FollowUp follow_up =
            linux_612_sdhci_follow_up(device, cmd, previous_opcode_ == MMC_SET_BLOCK_COUNT);
        host_lines = follow_up.lines;
        if (follow_up.failed) {
            ret = -1;
            err = ETIMEDOUT;
        }
    }
    // Set only after the follow-up, which needs to know whether the command before this one was
    // CMD23.
    previous_opcode_ = cmd.opcode;
    lines += trace_line(cmd, ret, digest) + "\n" + host_lines;
    if (fired_signal_ != 0) {
        char line[96];
        std::snprintf(line, sizeof line, "signal %s after CMD%u arg=0x%08x\n",
                      signal_name(fired_signal_).c_str(), cmd.opcode, cmd.arg);
        lines += line;
        signal = fired_signal_;
    }
    return ret;
}

int Session::answer(mmc_ioc_cmd &cmd, uint8_t *data, int &err)
{
    ++st_.commands;
    Fault fault;
    bool fired = take_fault(process_faults_.begin(), process_faults_.end(), cmd, st_, fault);
    if (fired) {
        process_faults_.erase(
            std::remove_if(process_faults_.begin(), process_faults_.end(),
                           [](const Fault &f) { return f.kind == FaultKind::None; }),
            process_faults_.end());
    }
    // A process fault wins; state faults still count this command.
    Fault state_fault;
    // Runs even when a process fault has fired. A state fault that comes due on the same command
    // is used up without effect.
    bool state_fired = take_fault(st_.faults.begin(), st_.faults.end(), cmd, st_, state_fault);
    if (!fired && state_fired) {
        fault = state_fault;
        fired = true;
    }

    Device device(st_, file_);
    if (fired) {
        switch (fault.kind) {
        case FaultKind::PowerLoss: {
            char line[64];
            std::snprintf(line, sizeof line, "power-loss before CMD%u arg=0x%08x\n", cmd.opcode,
                          cmd.arg);
            // The kernel, if any, initialises the card when the power
            // comes back.
            lines += power_cycle_behind_host(device, st_, PowerCycleKind::PowerLoss, line);
            // The process ends below, so serve_request does not reach its own append and store;
            // trace and state must be saved now. lines also holds the earlier commands of a multi
            // request.
            file_.append_trace(st_, lines);
            file_.store(st_);
            ::kill(::getpid(), SIGKILL);
            ::pause();
            break;
        }
        case FaultKind::Busy:
            // The CMD55 prefix covers only the next command. execute() is not run on this path, so
            // the prefix is dropped here.
            st_.app_cmd = 0;
            cmd.response[0] = kR1Busy;
            cmd.response[1] = cmd.response[2] = cmd.response[3] = 0;
            return 0;
        case FaultKind::Pin:
            st_.app_cmd = 0;
            cmd.response[0] = kR1Transfer;
            cmd.response[1] = cmd.response[2] = cmd.response[3] = 0;
            reached_card_ = true;
            return 0;
        case FaultKind::Signal:
            fired_signal_ = static_cast<int>(fault.param);
            break; // the device answers as usual
        case FaultKind::Fail:
            if (fault.fill && data != nullptr && !cmd.write_flag) {
                // execute() fills data while its changes to the device state land in the copy,
                // which is then thrown away.
                DeviceState scratch = st_; // the read happens, its effects do not
                Device(scratch, file_).execute(cmd, data);
                read_filled_ = true;
            }
            for (int i = 0; i < 4; ++i)
                cmd.response[i] = fault.rsp[i];
            // A fault may report success with chosen response words; err is then left alone.
            if (fault.ret != 0)
                err = fault.err;
            return fault.ret;
        case FaultKind::None:
            break;
        }
    }

    Answer a = device.execute(cmd, data);
    reached_card_ = true;
    for (int i = 0; i < 4; ++i)
        cmd.response[i] = a.rsp[i];
    err = a.err;
    return a.ret;
}

// Linux sends a CMD23 that directly precedes a multiple-block write in
// one request as that write's sbc (mmc_blk_check_sbc, drivers/mmc/core/
// block.c:1124-1135 of 6.12) and copies both responses back, so when the
// sbc fails the write's record comes back too, with no response
// (__mmc_blk_ioctl_cmd, block.c:618-628).
bool sends_as_sbc(const mmc_ioc_cmd *cmds, uint64_t n, uint64_t i)
{
    // Opcode 18 is the multiple-block read, which is paired with CMD23 in the same way. i + 1 < n
    // is tested before the next record is read.
    return cmds[i].opcode == MMC_SET_BLOCK_COUNT && i + 1 < n &&
           (cmds[i + 1].opcode == MMC_WRITE_MULTIPLE_BLOCK || cmds[i + 1].opcode == 18);
}

void zero_response(mmc_ioc_cmd &cmd)
{
    for (uint32_t &word : cmd.response)
        word = 0;
}

} // namespace

// Called once the command is done, so rsp0 is the word the program gets back; for a refused
// command it is what the program had left there.
std::string trace_line(const mmc_ioc_cmd &cmd, int ret, const std::string &data)
{
    char line[320];
    std::snprintf(line, sizeof line,
                  "CMD%u arg=0x%08x flags=0x%02x write=%d acmd=%d blksz=%u blocks=%u "
                  "sleep=%u/%u timeout=%u/%u pad=%u data=%s ret=%d rsp0=0x%08x",
                  cmd.opcode, cmd.arg, cmd.flags, cmd.write_flag, cmd.is_acmd, cmd.blksz,
                  cmd.blocks, cmd.postsleep_min_us, cmd.postsleep_max_us, cmd.data_timeout_ns,
                  cmd.cmd_timeout_ms, cmd.__pad, data.c_str(), ret, cmd.response[0]);
    return line;
}

RequestResult serve_request(StateFile &file, unsigned long request, void *arg,
                            std::vector<Fault> &process_faults)
{
    RequestResult result;
    // Held from before the load until return, past the store, so that loading, changing and saving
    // the state form one step towards others who take the lock.
    StateFile::Lock lock(file);
    DeviceState st;
    if (file.load(st) != DecodeError::None)
        return result;
    result.handled = true;
    Session session(file, st, process_faults);

    if (request == MMC_IOC_CMD) {
        if (!reachable(reinterpret_cast<uintptr_t>(arg), sizeof(mmc_ioc_cmd))) {
            result.ret = -1;
            result.err = EFAULT;
            return result;
        }
        auto &cmd = *static_cast<mmc_ioc_cmd *>(arg);
        result.ret = session.command(cmd, result.err);
    } else {
        // Any request other than MMC_IOC_CMD is read as a multi command, so the caller must pass
        // only these two.
        if (!reachable(reinterpret_cast<uintptr_t>(arg), sizeof(mmc_ioc_multi_cmd))) {
            result.ret = -1;
            result.err = EFAULT;
            return result;
        }
        auto *multi = static_cast<mmc_ioc_multi_cmd *>(arg);
        const uint64_t n = multi->num_of_cmds;
        // Tested first, which keeps n * sizeof small enough not to overflow in the next test.
        if (n > MMC_IOC_MAX_CMDS) {
            result.ret = -1;
            result.err = EINVAL;
        } else if (n > 0 &&
                   !reachable(reinterpret_cast<uintptr_t>(multi->cmds), n * sizeof(mmc_ioc_cmd))) {
            result.ret = -1;
            result.err = EFAULT;
        } else {
            // The driver sends the commands in order and stops at the first
            // that fails.
            for (uint64_t i = 0; i < n && result.ret == 0; ++i) {
                result.ret = session.command(multi->cmds[i], result.err);
                if (result.ret != 0 && st.host == HostMode::Linux612Sdhci &&
                    sends_as_sbc(multi->cmds, n, i))
                    zero_response(multi->cmds[i + 1]);
            }
        }
        // Put in front because ret is known only after the commands have run. A refused count or
        // array also gets this line.
        session.lines = "MULTI_CMD n=" + std::to_string(n) + " ret=" + std::to_string(result.ret) +
                        "\n" + session.lines;
    }
    file.append_trace(st, session.lines);
    file.store(st);
    result.signal = session.signal;
    return result;
}

const char *host_name(HostMode mode)
{
    return mode == HostMode::Linux612Sdhci ? "linux-6.12-sdhci" : "direct";
}

void trace_note(StateFile &file, const std::string &line)
{
    StateFile::Lock lock(file);
    DeviceState st;
    // A state that does not load is left alone and the note is dropped.
    if (file.load(st) != DecodeError::None)
        return;
    file.append_trace(st, line + "\n");
    file.store(st);
}

} // namespace emmcsim
