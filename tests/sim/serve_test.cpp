// SPDX-License-Identifier: MIT
// `emmcsim serve` spoken to as QEMU's patched card speaks to it: a reset of
// the machine with the card's supply kept (message type 3) leaves an
// install that waits for a power cycle pending, and only the next
// connection, a power-on, brings the new firmware in.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/card_registers.h"
#include "sim/unique_fd.h"
#include "tests/support/e2e.h"

namespace
{

constexpr uint8_t kCommand = 1, kReset = 3;
constexpr uint8_t kR1 = 1, kSend = 1;
constexpr uint8_t kTransferState = 4;

struct Reply {
    std::array<uint8_t, 12> head{};
    std::vector<uint8_t> data;
};

// One connection to serve: one power-on of the card.
class Card
{
  public:
    explicit Card(const std::string &path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    bool connected() const
    {
        return connected_;
    }

    // A 12-byte request (type, command, QEMU's card state, a pad byte, the
    // argument and the payload's length, little-endian), no payload.
    Reply send(uint8_t type, uint8_t cmd = 0, uint32_t arg = 0)
    {
        std::array<uint8_t, 12> head{type, cmd, kTransferState, 0};
        for (int i = 0; i < 4; ++i)
            head[4 + i] = static_cast<uint8_t>(arg >> (8 * i));
        Reply r;
        if (::write(fd_.get(), head.data(), head.size()) != static_cast<ssize_t>(head.size()) ||
            !read_all(r.head.data(), r.head.size()))
            return r;
        const uint32_t len =
            r.head[8] | r.head[9] << 8 | r.head[10] << 16 | static_cast<uint32_t>(r.head[11]) << 24;
        r.data.resize(r.head[1] == kSend ? len : 0);
        read_all(r.data.data(), r.data.size());
        return r;
    }

    // The firmware version the card reports in its EXT_CSD.
    std::vector<uint8_t> firmware_version()
    {
        Reply r = send(kCommand, 8);
        if (r.data.size() < emmcsim::card::kExtCsdSize)
            return {};
        return {r.data.begin() + emmcsim::card::kFirmwareVersion,
                r.data.begin() + emmcsim::card::kFirmwareVersion + 8};
    }

  private:
    bool read_all(uint8_t *p, size_t len)
    {
        while (len > 0) {
            ssize_t n = ::read(fd_.get(), p, len);
            if (n <= 0)
                return false;
            p += n;
            len -= static_cast<size_t>(n);
        }
        return true;
    }

    UniqueFd fd_;
    bool connected_ = false;
};

// Waits for serve to listen (up to 30 s: it may run under qemu-user).
bool appears(const std::string &path)
{
    struct stat sb {
    };
    for (int i = 0; i < 3000; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        if (::stat(path.c_str(), &sb) == 0)
            return true;
    return false;
}

std::vector<uint8_t> version(const emmcsim::card::FirmwareVersion &v)
{
    return {v.begin(), v.end()};
}

// The final stage on a card that activates at a power cycle: the machine's
// reset keeps the interim firmware running, and says so in EXT_CSD; QEMU's
// next start, a power-on, runs the final firmware.
TEST(Serve, ResetWithTheSupplyKeptLeavesThePowerCycleInstallPending)
{
    e2e::VirtualModule m({"--activation", "power-cycle"});
    m.set({"--rev", "interim", "--status", "1"});
    const std::string socket = m.dir() + "/card.sock";
    e2e::Process serve({e2e::emmcsim(), "serve", m.state(), "--socket", socket});
    ASSERT_TRUE(appears(socket));
    {
        Card card(socket);
        ASSERT_TRUE(card.connected());
        // The final stage runs while QEMU is connected, as the repair
        // inside the emulated module does.
        ASSERT_EQ(m.mendora().exit_code, 0);
        ASSERT_NE(m.show().find("pending install: final"), std::string::npos);
        m.clear_trace();

        Reply r = card.send(kReset);
        EXPECT_EQ(r.head, (std::array<uint8_t, 12>{kR1}));
        EXPECT_TRUE(r.data.empty());
        EXPECT_EQ(card.firmware_version(), version(emmcsim::card::kInterimFirmware));
        EXPECT_NE(m.show().find("pending install: final"), std::string::npos);
    }
    Card next(socket);
    ASSERT_TRUE(next.connected());
    EXPECT_EQ(next.firmware_version(), version(emmcsim::card::kFinalFirmware));
    EXPECT_EQ(m.lockscan().out.find("at risk"), std::string::npos);

    const std::string trace = m.trace();
    const std::vector<std::string> order = {"qemu reset, supply kept\n", "qemu CMD8 ",
                                            "qemu power-off\n", "qemu power-on\n", "qemu CMD8 "};
    size_t at = 0;
    for (const std::string &line : order) {
        at = trace.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " missing in order from\n" << trace;
        ++at;
    }
}

} // namespace
