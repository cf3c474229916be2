// The state file that plays the device node: opening, locking and the
// region accessors. Every change is a pwrite of the affected bytes only, so
// a process killed between two commands leaves a consistent file.
#ifndef SIM_STATE_FILE_H
#define SIM_STATE_FILE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_state.h"

namespace emmcsim
{

class StateError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

class StateFile
{
  public:
    // Opens an existing state file read-write; throws StateError with a
    // message fit for a user when it is missing or not a state file.
    static StateFile open(const std::string &path);
    // Creates a new state file; refuses an existing file unless `force`.
    static StateFile create(const std::string &path, bool force);
    // Adopts a descriptor already open on some file (the shim's case).
    explicit StateFile(int fd) : fd_(fd) {}

    StateFile(StateFile &&other) noexcept;
    StateFile &operator=(StateFile &&) = delete;
    StateFile(const StateFile &) = delete;
    ~StateFile();

    int fd() const
    {
        return fd_;
    }

    // Exclusive lock for one command or one CLI action; independent of any
    // flock a program holds on the file.
    class Lock
    {
      public:
        explicit Lock(const StateFile &file);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

      private:
        int fd_;
    };

    // Reads and decodes the core; DecodeError::BadMagic also for a short file,
    // DecodeError::Damaged for lengths that reach past the file's regions.
    DecodeError load(DeviceState &state);
    // Writes the core; only the bytes that differ from the last load/store.
    void store(const DeviceState &state);

    // Health pages: one per CMD56 read argument.
    void write_health(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &pages,
                      DeviceState &state);
    // The page for a CMD56 read argument; zeros when the device has none.
    std::vector<uint8_t> health_page(const DeviceState &state, uint32_t arg) const;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>>
    health_pages(const DeviceState &state) const;

    // Download region. Appending past its capacity keeps the newest bytes.
    void append_download(DeviceState &state, const uint8_t *data, size_t len);
    std::vector<uint8_t> download(const DeviceState &state) const;
    // Copies len download bytes from offset `from` on (the caller keeps
    // within download_len).
    void read_download(uint32_t from, uint8_t *data, size_t len) const;

    // Trace text: appended line by line, cleared by `emmcsim trace --clear`.
    void append_trace(DeviceState &state, const std::string &text);
    std::string trace(const DeviceState &state) const;
    void clear_trace(DeviceState &state);

  private:
    bool lengths_fit(const DeviceState &state) const;
    void pwrite_all(const void *data, size_t len, uint64_t offset) const;
    void pread_all(void *data, size_t len, uint64_t offset) const;

    int fd_ = -1;
    std::vector<uint8_t> stored_; // core bytes as the file holds them
};

} // namespace emmcsim

#endif
