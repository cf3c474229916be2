// SPDX-License-Identifier: MIT
// The state file that plays the device node: opening, locking and the
// region accessors. Every change is a pwrite of the affected bytes only, so
// a process killed between two commands leaves a consistent file.
#ifndef SIM_STATE_FILE_H
#define SIM_STATE_FILE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/device_state.h"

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
    enum class Mode { ReadWrite, ReadOnly };
    // Opens an existing state file; throws StateError with a message fit
    // for a user when it is missing or not a state file. ReadOnly serves
    // the commands that only look, on a file they may not write.
    static StateFile open(const std::string &path, Mode mode = Mode::ReadWrite);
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

    // Advisory lock of the whole file for one command or one CLI action:
    // exclusive for anything that changes the device, shared for reading.
    // An open file description lock, so that it never meets the flock(2)
    // that a program takes on its device node (see state_file.cpp).
    enum class Access { Shared, Exclusive };
    class Lock
    {
      public:
        explicit Lock(const StateFile &file, Access access = Access::Exclusive);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

      private:
        int fd_;
    };

    // Reads and decodes the core and checks the file's length against it.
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
    int64_t file_size() const;
    void pwrite_all(const void *data, size_t len, uint64_t offset) const;
    void pread_all(void *data, size_t len, uint64_t offset) const;

    int fd_ = -1;
    std::vector<uint8_t> stored_; // core bytes as the file holds them
    // Of the last load that found the file truncated, for the message.
    uint64_t loaded_size_ = 0, required_size_ = 0;
};

} // namespace emmcsim

#endif
