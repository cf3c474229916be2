// SPDX-License-Identifier: MIT
#include "sim/state_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace emmcsim
{
namespace
{

std::string sys_error(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

void put_u32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_u32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

StateFile StateFile::open(const std::string &path, Mode mode)
{
    // O_NONBLOCK: a read-only open of a FIFO would wait for a writer.
    int fd =
        ::open(path.c_str(), (mode == Mode::ReadOnly ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) { // read-only opens succeed
        ::close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0)
        throw StateError(sys_error("cannot open state file " + path));
    StateFile file(fd);
    DeviceState probe;
    switch (file.load(probe)) {
    case DecodeError::BadMagic:
        throw StateError(path + " is not an emmcsim state file (wrong magic)");
    case DecodeError::BadVersion:
        throw StateError(path + " is an emmcsim state file of another version (this is version " +
                         std::to_string(kVersion) + ")");
    case DecodeError::Damaged:
        throw StateError(path + " is a damaged emmcsim state file (its download reaches past "
                                "its region)");
    case DecodeError::Truncated:
        throw StateError(path + ": truncated state file (" + std::to_string(file.loaded_size_) +
                         " bytes, expected " + std::to_string(file.required_size_) + ")");
    case DecodeError::None:
        break;
    }
    return file;
}

StateFile StateFile::create(const std::string &path, bool force)
{
    int flags = O_RDWR | O_CREAT | O_CLOEXEC | (force ? O_TRUNC : O_EXCL);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            throw StateError(path + " already exists (use --force to overwrite it)");
        throw StateError(sys_error("cannot create state file " + path));
    }
    return StateFile(fd);
}

StateFile::StateFile(StateFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), stored_(std::move(other.stored_))
{
}

StateFile::~StateFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace
{

// Open file description locks (fcntl F_OFD_SETLKW), not flock(2): the
// programs take flock(LOCK_EX or LOCK_SH) on their device node, which is the
// state file here, and keep it for the whole run. "Since Linux 2.0, there is
// no interaction between the types of lock placed by flock(2) and fcntl()"
// (fcntl(2), "Record locks"), so the shim's lock, taken on its own open file
// description of the same file, neither waits for the program's flock nor
// releases it. Locks of different open file descriptions conflict even
// within one process (fcntl(2), "Open file description locks"), so the
// shim's commands still serialise with each other and with the CLI.
int ofd_lock(int fd, short type, int command)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET; // l_start 0, l_len 0: the whole file
    int r;
    while ((r = ::fcntl(fd, command, &lock)) != 0 && errno == EINTR) {
    }
    return r;
}

} // namespace

StateFile::Lock::Lock(const StateFile &file, Access access) : fd_(file.fd_)
{
    if (ofd_lock(fd_, access == Access::Shared ? F_RDLCK : F_WRLCK, F_OFD_SETLKW) != 0)
        throw StateError(sys_error("cannot lock the state file"));
}

StateFile::Lock::~Lock()
{
    ofd_lock(fd_, F_UNLCK, F_OFD_SETLK);
}

void StateFile::pwrite_all(const void *data, size_t len, uint64_t offset) const
{
    auto *p = static_cast<const uint8_t *>(data);
    while (len > 0) {
        ssize_t n = ::pwrite(fd_, p, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw StateError(sys_error("cannot write the state file"));
        p += n;
        len -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

void StateFile::pread_all(void *data, size_t len, uint64_t offset) const
{
    auto *p = static_cast<uint8_t *>(data);
    while (len > 0) {
        ssize_t n = ::pread(fd_, p, len, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw StateError(sys_error("cannot read the state file"));
        if (n == 0) { // past the end of a sparse region: zeros
            std::memset(p, 0, len);
            return;
        }
        p += n;
        len -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
}

// The file's size; -1 for anything but a regular file.
int64_t StateFile::file_size() const
{
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        throw StateError(sys_error("cannot read the state file"));
    return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

// A file cut short must not load: the missing core bytes and health pages
// would read as zeros (page count 0: "no risk"). Neither may lengths in the
// core that reach past the file, or reading the download or the trace would
// take gigabytes from a few bad bytes.
DecodeError StateFile::load(DeviceState &state)
{
    stored_.clear();
    const int64_t size = file_size();
    if (size < 0)
        return DecodeError::BadMagic;
    stored_.assign(kCoreSize, 0);
    ssize_t n;
    do {
        n = ::pread(fd_, stored_.data(), kCoreSize, kCoreOffset);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        throw StateError(sys_error("cannot read the state file"));
    // A core cut short decodes from what is there, zeros after it, so that
    // the length it needs can be named.
    DecodeError e = decode(stored_.data(), static_cast<size_t>(n), state);
    if (e == DecodeError::None && state.download_len > kDownloadCapacity)
        e = DecodeError::Damaged;
    if (e == DecodeError::None) {
        loaded_size_ = static_cast<uint64_t>(size);
        required_size_ = required_file_size(state);
        if (loaded_size_ < required_size_)
            e = DecodeError::Truncated;
    }
    if (e != DecodeError::None)
        stored_.clear();
    return e;
}

void StateFile::store(const DeviceState &state)
{
    std::vector<uint8_t> core = encode(state);
    if (stored_.size() != core.size()) {
        pwrite_all(core.data(), core.size(), kCoreOffset);
    } else {
        auto first = std::mismatch(core.begin(), core.end(), stored_.begin());
        if (first.first == core.end())
            return;
        auto last = std::mismatch(core.rbegin(), core.rend(), stored_.rbegin());
        size_t from = static_cast<size_t>(first.first - core.begin());
        size_t to = core.size() - static_cast<size_t>(last.first - core.rbegin());
        pwrite_all(core.data() + from, to - from, kCoreOffset + from);
    }
    stored_ = std::move(core);
}

void StateFile::write_health(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &pages,
                             DeviceState &state)
{
    if (pages.size() > kMaxHealthPages)
        throw StateError("a health report holds at most " + std::to_string(kMaxHealthPages) +
                         " pages");
    std::vector<uint8_t> region(4 + kMaxHealthPages * kHealthRecordSize, 0);
    put_u32(region.data(), static_cast<uint32_t>(pages.size()));
    for (size_t i = 0; i < pages.size(); ++i) {
        uint8_t *rec = region.data() + 4 + i * kHealthRecordSize;
        put_u32(rec, pages[i].first);
        std::copy_n(pages[i].second.begin(), std::min<size_t>(512, pages[i].second.size()),
                    rec + 4);
    }
    pwrite_all(region.data(), region.size(), kHealthOffset);
    state.health_pages = static_cast<uint32_t>(pages.size());
}

std::vector<std::pair<uint32_t, std::vector<uint8_t>>>
StateFile::health_pages(const DeviceState &state) const
{
    uint32_t count = std::min(state.health_pages, kMaxHealthPages);
    std::vector<uint8_t> region(count * kHealthRecordSize);
    pread_all(region.data(), region.size(), kHealthOffset + 4);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pages;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *rec = region.data() + i * kHealthRecordSize;
        pages.emplace_back(get_u32(rec), std::vector<uint8_t>(rec + 4, rec + 4 + 512));
    }
    return pages;
}

std::vector<uint8_t> StateFile::health_page(const DeviceState &state, uint32_t arg) const
{
    for (auto &page : health_pages(state))
        if (page.first == arg)
            return page.second;
    return std::vector<uint8_t>(512, 0);
}

void StateFile::append_download(DeviceState &state, const uint8_t *data, size_t len)
{
    if (len >= kDownloadCapacity) {
        data += len - kDownloadCapacity;
        len = kDownloadCapacity;
        state.download_len = 0;
    } else if (state.download_len + len > kDownloadCapacity) {
        // Keep the newest bytes: an image is recognised at the end.
        size_t keep = kDownloadCapacity - len;
        std::vector<uint8_t> tail(keep);
        pread_all(tail.data(), keep, kDownloadOffset + state.download_len - keep);
        pwrite_all(tail.data(), keep, kDownloadOffset);
        state.download_len = static_cast<uint32_t>(keep);
    }
    pwrite_all(data, len, kDownloadOffset + state.download_len);
    state.download_len += static_cast<uint32_t>(len);
}

std::vector<uint8_t> StateFile::download(const DeviceState &state) const
{
    std::vector<uint8_t> bytes(state.download_len);
    pread_all(bytes.data(), bytes.size(), kDownloadOffset);
    return bytes;
}

void StateFile::read_download(uint32_t from, uint8_t *data, size_t len) const
{
    pread_all(data, len, kDownloadOffset + from);
}

void StateFile::append_trace(DeviceState &state, const std::string &text)
{
    pwrite_all(text.data(), text.size(), kTraceOffset + state.trace_len);
    state.trace_len += text.size();
}

std::string StateFile::trace(const DeviceState &state) const
{
    std::string text(state.trace_len, '\0');
    pread_all(text.data(), text.size(), kTraceOffset);
    return text;
}

void StateFile::clear_trace(DeviceState &state)
{
    state.trace_len = 0;
    store(state);
    if (::ftruncate(fd_, kTraceOffset) != 0)
        throw StateError(sys_error("cannot truncate the state file"));
}

} // namespace emmcsim
