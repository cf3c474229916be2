// SPDX-License-Identifier: MIT
// serve: the virtual eMMC behind a real host. QEMU's eMMC card, patched to
// offer each command to an external model (tests/kernel/qemu/), connects
// to a unix socket; this answers the commands the device model owns from
// the state file, with the same Device as the preload shim, and declines
// the rest (card identification, bus setup, sleep, block data of the user
// area), which QEMU's own card then answers. One connection is one power-on
// of the card; a reset message within it is a reset with the supply kept.
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "common/mmc_flags.h"
#include "sim/card_registers.h"
#include "sim/cli_args.h"
#include "sim/commands.h"
#include "sim/device.h"
#include "sim/firmware.h"
#include "sim/state_file.h"
#include "sim/unique_fd.h"

namespace emmcsim
{
namespace
{

// The messages, as QEMU's patch defines them (all little-endian).
enum : uint8_t { kCommand = 1, kData = 2, kReset = 3 };
enum : uint8_t { kDecline = 0, kR1 = 1, kNoResponse = 2 };
enum : uint8_t { kNoData = 0, kSend = 1, kReceive = 2 };
constexpr uint8_t kCardTransferState = 4; // QEMU's sd_transfer_state
constexpr size_t kBlock = 512;
constexpr unsigned kDeviceType = 196;    // EXT_CSD DEVICE_TYPE
constexpr uint8_t kHighSpeedOnly = 0x03; // 26 and 52 MHz

struct Request {
    uint8_t type, cmd, state;
    uint32_t arg, len;
};

struct Reply {
    uint8_t answer = kDecline, data = kNoData;
    uint32_t status = 0;
    std::vector<uint8_t> send; // kSend: the block for the host
    uint32_t receive = 0;      // kReceive: bytes expected, 0 until CMD12
    const uint8_t *ext_csd = nullptr;
};

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int)
{
    stop_requested = 1;
}

uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Moves exactly len bytes from or to the socket; false when the connection
// ends (or a stop is requested while waiting for QEMU).
bool transfer(int fd, uint8_t *p, size_t len, bool sending)
{
    while (len > 0) {
        ssize_t n = sending ? ::send(fd, p, len, MSG_NOSIGNAL) : ::read(fd, p, len);
        if (n < 0 && errno == EINTR && !stop_requested)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool send_reply(int fd, const Reply &r)
{
    std::vector<uint8_t> out(12, 0);
    out[0] = r.answer;
    out[1] = r.data;
    out[2] = r.ext_csd != nullptr;
    put_le32(&out[4], r.status);
    put_le32(&out[8], r.data == kSend ? static_cast<uint32_t>(r.send.size()) : r.receive);
    out.insert(out.end(), r.send.begin(), r.send.end());
    if (r.ext_csd != nullptr)
        out.insert(out.end(), r.ext_csd, r.ext_csd + card::kExtCsdSize);
    return transfer(fd, out.data(), out.size(), true);
}

// One power-on of the card: the commands of one QEMU run.
class Session
{
  public:
    explicit Session(StateFile &file) : file_(file) {}

    void power_on();
    void power_off();
    void reset();
    Reply command(const Request &req);
    void data(const std::vector<uint8_t> &block);
    bool power_lost = false; // a power-loss fault fired: the card is gone

  private:
    void power_event(void (Device::*change)(), const char *line);
    bool owns(const Request &req, const DeviceState &st) const;
    bool power_loss_due(const Request &req, DeviceState &st);
    void finish_write(DeviceState &st);

    StateFile &file_;
    bool answered_last_ = false; // the previous command was the model's
    // A write the card accepted and whose data is still coming.
    bool writing_ = false;
    mmc_ioc_cmd write_{};
    uint32_t expected_ = 0; // 0: until the next command
    std::vector<uint8_t> received_;
    std::array<uint8_t, card::kExtCsdSize> ext_csd_{}; // handed back with a SWITCH
};

// A change of the card's power: a write still open ends first (its data
// is what the card got), then the device's own change, if any.
void Session::power_event(void (Device::*change)(), const char *line)
{
    StateFile::Lock lock(file_);
    DeviceState st;
    file_.load(st);
    if (writing_)
        finish_write(st);
    answered_last_ = false;
    if (change != nullptr)
        (Device(st, file_).*change)();
    file_.append_trace(st, line);
    file_.store(st);
}

void Session::power_on()
{
    power_event(&Device::power_cycle, "qemu power-on\n");
}

void Session::power_off()
{
    power_event(nullptr, "qemu power-off\n");
}

// The machine reset while QEMU kept running, as at a warm reboot: the card
// kept its supply.
void Session::reset()
{
    power_event(&Device::reset_keeping_supply, "qemu reset, supply kept\n");
}

// What the device model answers, and what stays with QEMU's card: the
// commands of the repair and of lockscan, and the status of a card in the
// transfer state; CMD12 only to end a transfer of the model's.
bool Session::owns(const Request &req, const DeviceState &st) const
{
    const bool tran = req.state == kCardTransferState;
    switch (req.cmd) {
    case MMC_APP_CMD:
        return (req.arg >> 16) == 1;
    case MMC_SWITCH:
        return tran || st.app_cmd;
    case MMC_SEND_EXT_CSD:
    case MMC_GEN_CMD:
        return tran;
    case MMC_SEND_STATUS:
        return tran && (req.arg >> 16) == 1;
    case kStopTransmission:
        return answered_last_;
    case MMC_WRITE_MULTIPLE_BLOCK:
        return req.arg == kFfuArg || st.ext_csd[card::kModeConfig] == 1;
    default:
        return false;
    }
}

void Session::finish_write(DeviceState &st)
{
    writing_ = false;
    write_.blocks = static_cast<uint32_t>(received_.size() / kBlock);
    Answer a = Device(st, file_).execute(write_, received_.data());
    char line[128];
    std::snprintf(line, sizeof line, "qemu CMD%u data=%zu:%s ret=%d\n", write_.opcode,
                  received_.size(), short_digest(received_.data(), received_.size()).c_str(),
                  a.ret);
    file_.append_trace(st, line);
    received_.clear();
}

// A power-loss fault (emmcsim fault --power-loss) counts the commands the
// model answers; when it fires, the card loses power before the command.
bool Session::power_loss_due(const Request &req, DeviceState &st)
{
    for (Fault &f : st.faults) {
        if (f.kind != FaultKind::PowerLoss || (f.opcode != kAnyOpcode && f.opcode != req.cmd))
            continue;
        if (f.countdown > 1) {
            --f.countdown;
            continue;
        }
        f.kind = FaultKind::None;
        char line[64];
        std::snprintf(line, sizeof line, "power-loss before CMD%u arg=0x%08x\n", req.cmd, req.arg);
        Device(st, file_).power_cycle();
        file_.append_trace(st, line);
        power_lost = true;
        return true;
    }
    return false;
}

Reply Session::command(const Request &req)
{
    StateFile::Lock lock(file_);
    DeviceState st;
    file_.load(st);
    if (writing_)
        finish_write(st); // an open-ended write ends with the next command
    Reply r;
    // CMD23 stays with QEMU, which counts the blocks of the user area's
    // writes; the model notes it for a download's CMD25 as well.
    if (req.cmd == MMC_SET_BLOCK_COUNT && req.state == kCardTransferState)
        st.block_count = req.arg & 0xFFFF;
    answered_last_ = owns(req, st);
    if (!answered_last_ || power_loss_due(req, st)) {
        file_.store(st);
        return r;
    }

    mmc_ioc_cmd cmd{};
    cmd.opcode = req.cmd;
    cmd.arg = req.arg;
    const bool gen_read = req.cmd == MMC_GEN_CMD && (req.arg & 1);
    const bool read = req.cmd == MMC_SEND_EXT_CSD || gen_read;
    const bool write = req.cmd == MMC_WRITE_MULTIPLE_BLOCK || (req.cmd == MMC_GEN_CMD && !gen_read);
    Device device(st, file_);
    char line[160];
    if (write) {
        cmd.write_flag = 1;
        cmd.blksz = kBlock;
        cmd.blocks = req.cmd == MMC_GEN_CMD ? 1 : st.block_count;
        r.answer = kR1;
        r.status = device.accept_write(cmd);
        r.data = kReceive;
        r.receive = cmd.blocks * kBlock;
        write_ = cmd;
        writing_ = true;
        expected_ = r.receive;
        std::snprintf(line, sizeof line, "qemu CMD%u arg=0x%08x blocks=%u rsp0=0x%08x\n", req.cmd,
                      req.arg, cmd.blocks, r.status);
    } else {
        std::vector<uint8_t> buf(read ? kBlock : 0);
        if (read) {
            cmd.blksz = kBlock;
            cmd.blocks = 1;
        }
        Answer a = device.execute(cmd, read ? buf.data() : nullptr);
        r.answer = a.ret == 0 ? kR1 : kNoResponse;
        r.status = a.rsp[0];
        if (a.ret == 0 && read) {
            r.data = kSend;
            r.send = std::move(buf);
            // The bus modes on offer are the emulated controller's, which
            // runs high speed only (as QEMU's own card says): a kernel that
            // saw HS200 or DDR would try timings QEMU cannot tune.
            if (req.cmd == MMC_SEND_EXT_CSD)
                r.send[kDeviceType] = kHighSpeedOnly;
        }
        if (req.cmd == MMC_SWITCH && a.ret == 0) {
            ext_csd_ = st.ext_csd;
            r.ext_csd = ext_csd_.data();
        }
        if (a.ret == 0)
            std::snprintf(
                line, sizeof line, "qemu CMD%u arg=0x%08x%s rsp0=0x%08x\n", req.cmd, req.arg,
                read ? (" data=512:" + short_digest(r.send.data(), kBlock)).c_str() : "", r.status);
        else
            std::snprintf(line, sizeof line, "qemu CMD%u arg=0x%08x no response\n", req.cmd,
                          req.arg);
    }
    file_.append_trace(st, line);
    file_.store(st);
    return r;
}

void Session::data(const std::vector<uint8_t> &block)
{
    if (!writing_)
        return;
    received_.insert(received_.end(), block.begin(), block.end());
    if (expected_ != 0 && received_.size() >= expected_) {
        StateFile::Lock lock(file_);
        DeviceState st;
        file_.load(st);
        finish_write(st);
        file_.store(st);
    }
}

// Serves one connection until QEMU closes it or a stop is requested.
// Returns true when a power-loss fault ended it.
bool serve_connection(int fd, StateFile &file)
{
    Session session(file);
    session.power_on();
    uint8_t head[12];
    while (!stop_requested && transfer(fd, head, sizeof head, false)) {
        Request req{head[0], head[1], head[2], le32(&head[4]), le32(&head[8])};
        std::vector<uint8_t> payload(req.len);
        if (req.len > 4096 || !transfer(fd, payload.data(), payload.size(), false))
            break;
        Reply r;
        if (req.type == kCommand) {
            r = session.command(req);
            if (session.power_lost)
                return true; // no answer, no power-off: whoever runs QEMU stops it
        } else if (req.type == kData) {
            session.data(payload);
            r.answer = kR1;
        } else if (req.type == kReset) {
            session.reset();
            r.answer = kR1;
        } else {
            break;
        }
        if (!send_reply(fd, r))
            break;
    }
    session.power_off();
    return false;
}

UniqueFd listen_on(const std::string &path)
{
    sockaddr_un addr{};
    if (path.size() + 8 >= sizeof addr.sun_path)
        throw UsageError("--socket: the path is too long for a unix socket");
    // Bound under a temporary name and renamed when it listens, so that the
    // socket's path appears only once a connection can succeed.
    const std::string temporary = path + ".new";
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, temporary.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::unlink(temporary.c_str());
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 1) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    return fd;
}

} // namespace

int cmd_serve(const Words &words)
{
    Args args(words, {"--socket"}, {"--once"});
    if (args.positional().size() != 1)
        throw UsageError("serve needs exactly one STATE file");
    if (!args.has("--socket"))
        throw UsageError("serve needs --socket PATH");
    StateFile file = StateFile::open(args.positional()[0]);
    const std::string path = args.get("--socket");
    const UniqueFd listener = listen_on(path);

    struct sigaction sa {
    };
    sa.sa_handler = request_stop; // no SA_RESTART: accept and read return
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    while (!stop_requested) {
        UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (fd.get() < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("accept: ") + std::strerror(errno));
        }
        const bool lost = serve_connection(fd.get(), file);
        fd.reset();
        if (args.has("--once") || lost)
            break;
    }
    ::unlink(path.c_str());
    return 0;
}

} // namespace emmcsim
