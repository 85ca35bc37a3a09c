// NAME
//   locked_file - a file held under an exclusive lock for a read-rebuild-
//   replace cycle
// SYNOPSIS
//   open_locked(path, held, error, wait), lock_wait, LockedBytes,
//   read_locked(fd, held, bytes, error)
// DESCRIPTION
//   open_locked opens a file for reading and writing, creates it with read
//   and write permission when it does not exist, and waits for an
//   exclusive flock on it, at most `wait` (`lock_wait` unless a test
//   asks for less), so that a run whose lock is held too long by another
//   gives up instead of hanging the delivery. The file is replaced by renaming a new one over
//   it, so a run that waited may hold the lock of a file that is no longer
//   at the path: it then takes the file that is there now, until the file
//   it holds is the one at the path. The lock lasts until the descriptor is
//   closed, so runs that overlap in time take their turns; a run that
//   replaces the file keeps the lock of the old one until it has renamed
//   the new one into place. `held` is the locked file's status.
//   read_locked gives the locked file's bytes: mapped into memory
//   (read-only, shared with the page cache, so nothing is copied) or,
//   where it cannot be mapped, read whole. The file must not be shortened
//   while it is mapped: every writer takes the lock and replaces the file
//   by a rename instead of writing it in place.
// DIAGNOSTICS
//   open_locked gives an invalid Fd and errno (of the open, the lock or
//   the status; EWOULDBLOCK when the wait ran out); read_locked gives the step that failed (size:
//   the file is not a regular file; buffer: no memory) with errno.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/platform.h"

namespace vorlix::platform {

constexpr std::chrono::milliseconds lock_wait{10000};

Fd open_locked(const std::string& path, struct stat& held, int& error,
               std::chrono::milliseconds wait = lock_wait);

class LockedBytes {
  public:
    LockedBytes() = default;
    LockedBytes(const LockedBytes&) = delete;
    LockedBytes& operator=(const LockedBytes&) = delete;
    ~LockedBytes();
    std::string_view view() const { return mapped_ ? std::string_view(mapped_, size_) : read_; }

  private:
    friend ReadStep read_locked(int, const struct stat&, LockedBytes&, int&);
    char* mapped_ = nullptr;
    std::size_t size_ = 0;
    std::string read_;  // where the file could not be mapped
};

ReadStep read_locked(int fd, const struct stat& held, LockedBytes& bytes, int& error);

}  // namespace vorlix::platform
