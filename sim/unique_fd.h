// SPDX-License-Identifier: MIT
// One open file descriptor, closed when its owner goes: the simulator's and
// the tests' only owner of a raw descriptor.
#pragma once

#include <unistd.h>

#include <utility>

class UniqueFd
{
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd()
    {
        reset();
    }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    // -1 where nothing is open.
    int get() const
    {
        return fd_;
    }
    // Hands the descriptor over without closing it.
    int release()
    {
        return std::exchange(fd_, -1);
    }
    // Closes what is held and holds FD instead.
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};
