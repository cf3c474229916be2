// SPDX-License-Identifier: MIT
#include "sim/device_state.h"

#include <algorithm>
#include <cstring>

namespace emmcsim
{
namespace
{

// Turns a DeviceState into the fixed-size core of the state file and back. encode() pushes the
// fields through Writer one after another, and decode() pulls them through Reader in the same
// sequence. No field carries a tag or an offset, so the two lists must stay in step, and a new
// field goes at the end. Integers are split into bytes by shifting, which keeps host byte order
// and struct padding out of the layout. From the lengths in the state, required_file_size() works
// out how far the file has to reach.
class Writer
{
  public:
    explicit Writer(std::vector<uint8_t> &out) : out_(out) {}
    void u8(uint8_t v)
    {
        out_.push_back(v);
    }
    void u32(uint32_t v)
    {
        // Lowest byte first: 0x00293E1B goes out as 1B 3E 29 00.
        for (int i = 0; i < 4; ++i)
            out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void u64(uint64_t v)
    {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void bytes(const uint8_t *p, size_t n)
    {
        out_.insert(out_.end(), p, p + n);
    }

  private:
    std::vector<uint8_t> &out_;
};

// Reads past the end yield zero bytes instead of failing, so a core cut short after its version
// still decodes, with the remaining fields zero.
class Reader
{
  public:
    Reader(const uint8_t *p, size_t n) : p_(p), end_(p + n) {}
    uint8_t u8()
    {
        return p_ < end_ ? *p_++ : 0;
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(u8()) << (8 * i);
        return v;
    }
    uint64_t u64()
    {
        // The low half needs its own statement: the operands of | have no fixed evaluation order,
        // and each u32() call moves the read position.
        uint64_t lo = u32();
        return lo | (static_cast<uint64_t>(u32()) << 32);
    }
    void bytes(uint8_t *out, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            out[i] = u8();
    }

  private:
    const uint8_t *p_;
    const uint8_t *end_;
};

void put_slot(Writer &w, const FirmwareSlot &s)
{
    // The rolling hash is not part of this block; encode() writes both slots' hashes later, after
    // health_preset.
    w.u32(s.size);
    w.bytes(s.sha256.data(), s.sha256.size());
}

void get_slot(Reader &r, FirmwareSlot &s)
{
    s.size = r.u32();
    r.bytes(s.sha256.data(), s.sha256.size());
}

} // namespace

uint64_t required_file_size(const DeviceState &st)
{
    uint64_t size = kDownloadOffset; // the core and the health region
    if (st.download_len > 0)
        size = std::max<uint64_t>(size, uint64_t{kDownloadOffset} + st.download_len);
    // The trace starts behind the download's full capacity, so 10 bytes of trace need 33591556 +
    // 10 = 33591566 bytes even when the download is empty.
    if (st.trace_len > 0)
        size = std::max<uint64_t>(size, uint64_t{kTraceOffset} + st.trace_len);
    return size;
}

std::vector<uint8_t> encode(const DeviceState &st)
{
    std::vector<uint8_t> out;
    out.reserve(kCoreSize);
    Writer w(out);
    w.bytes(reinterpret_cast<const uint8_t *>(kMagic), sizeof kMagic);
    w.u32(kVersion);
    w.bytes(st.ext_csd.data(), st.ext_csd.size());
    w.u8(static_cast<uint8_t>(st.activation));
    w.u8(st.patched_status);
    w.u32(st.busy_polls);
    w.u8(static_cast<uint8_t>(st.host));
    put_slot(w, st.interim);
    put_slot(w, st.final);
    w.u8(st.app_cmd);
    w.u32(st.vendor_param);
    w.u8(st.vendor_halves);
    w.u8(st.pon_armed);
    w.u32(st.block_count);
    w.u32(st.busy_remaining);
    w.u32(st.status_errors);
    w.u32(st.download_len);
    w.u64(st.download_total);
    w.u8(static_cast<uint8_t>(st.pending));
    w.u8(static_cast<uint8_t>(st.last_install));
    w.u64(st.commands);
    w.u64(st.trace_len);
    w.u32(st.health_pages);
    w.u8(st.health_preset);
    w.u32(st.interim.rolling);
    w.u32(st.final.rolling);
    for (uint32_t h : st.window)
        w.u32(h);
    for (const Fault &f : st.faults) {
        w.u8(static_cast<uint8_t>(f.kind));
        w.u32(f.opcode);
        w.u32(f.countdown);
        w.u32(static_cast<uint32_t>(f.ret));
        w.u32(static_cast<uint32_t>(f.err));
        for (uint32_t r : f.rsp)
            w.u32(r);
        w.u8(f.fill);
        w.u32(f.param);
    }
    // Fields added since the format's version: the zero padding of an older
    // file reads as their defaults.
    w.u8(static_cast<uint8_t>(st.stop_after_write));
    // The fields take 978 bytes and zeros fill the rest. resize() would also cut off whatever
    // exceeds kCoreSize, so the fields have to fit.
    out.resize(kCoreSize, 0);
    return out;
}

// Checks the magic and the version only, and leaves st unchanged if either is wrong. Damaged and
// Truncated are not returned from here.
DecodeError decode(const uint8_t *core, size_t size, DeviceState &st)
{
    // The length test must come first: it keeps memcmp and the version read inside the buffer.
    // Fewer than 12 bytes count as BadMagic.
    if (size < sizeof kMagic + 4 || std::memcmp(core, kMagic, sizeof kMagic) != 0)
        return DecodeError::BadMagic;
    Reader r(core + sizeof kMagic, size - sizeof kMagic);
    if (r.u32() != kVersion)
        return DecodeError::BadVersion;
    r.bytes(st.ext_csd.data(), st.ext_csd.size());
    st.activation = static_cast<Activation>(r.u8());
    st.patched_status = r.u8();
    st.busy_polls = r.u32();
    st.host = static_cast<HostMode>(r.u8());
    get_slot(r, st.interim);
    get_slot(r, st.final);
    st.app_cmd = r.u8();
    st.vendor_param = r.u32();
    st.vendor_halves = r.u8();
    st.pon_armed = r.u8();
    st.block_count = r.u32();
    st.busy_remaining = r.u32();
    st.status_errors = r.u32();
    st.download_len = r.u32();
    st.download_total = r.u64();
    st.pending = static_cast<Install>(r.u8());
    st.last_install = static_cast<Install>(r.u8());
    st.commands = r.u64();
    st.trace_len = r.u64();
    st.health_pages = r.u32();
    st.health_preset = r.u8();
    st.interim.rolling = r.u32();
    st.final.rolling = r.u32();
    for (uint32_t &h : st.window)
        h = r.u32();
    for (Fault &f : st.faults) {
        f.kind = static_cast<FaultKind>(r.u8());
        f.opcode = r.u32();
        f.countdown = r.u32();
        // Negative results were stored as their unsigned bit pattern: 0xFFFFFFFF becomes -1 again.
        f.ret = static_cast<int32_t>(r.u32());
        f.err = static_cast<int32_t>(r.u32());
        for (uint32_t &v : f.rsp)
            v = r.u32();
        f.fill = r.u8();
        f.param = r.u32();
    }
    st.stop_after_write = static_cast<StopAfterWrite>(r.u8());
    return DecodeError::None;
}

} // namespace emmcsim
