// NAME
//   fd - an owned file descriptor
// SYNOPSIS
//   Fd, write_all
// DESCRIPTION
//   Fd closes its descriptor when it goes out of scope; write_all writes a
//   whole byte range, retrying short writes and interruptions.
#pragma once

#include <unistd.h>

#include <string_view>

namespace vorlix::platform {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    ~Fd() { reset(); }

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

bool write_all(int fd, std::string_view bytes);

}  // namespace vorlix::platform
