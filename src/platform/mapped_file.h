// NAME
//   mapped_file - a file of this process's own, mapped read-only, and parts
//   of a file read by their place
// SYNOPSIS
//   MappedFile, open_own_file(path), map_read_only(fd, size), read_part(fd, at,
//   length, out), BuildLock::try_take(fd)
// DESCRIPTION
//   open_own_file opens a file that this process wrote and may trust: a
//   regular file, reached without a symbolic link, owned by the effective
//   user and writable by nobody else; any other file is not opened.
//   map_read_only maps a file read-only into memory for as long as the
//   MappedFile lives; the file must not be cut while it is mapped, so only
//   files that are replaced as a whole, never written in place, are
//   mapped. read_part reads `length` bytes from `at` onwards, retrying
//   short reads. BuildLock::try_take takes an exclusive flock on an open
//   file without waiting, for as long as the BuildLock lives, so that of
//   the runs that would make the same file from it only one does.
// DIAGNOSTICS
//   open_own_file gives an invalid Fd (errno kept, EPERM for a file that is
//   not trusted); map_read_only an empty MappedFile; read_part false when fewer
//   bytes could be read.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fd.h"

namespace vorlix::platform {

class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    ~MappedFile();

    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }
    bool valid() const { return data_ != nullptr; }

  private:
    friend MappedFile map_read_only(int fd, std::size_t size);
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// Busy: another process holds the lock. Where the file system has no
// locks (or refuses one on a file opened for reading) the lock counts as
// taken.
class BuildLock {
  public:
    static BuildLock try_take(int fd);
    BuildLock(const BuildLock&) = delete;
    BuildLock& operator=(const BuildLock&) = delete;
    BuildLock(BuildLock&& other) noexcept;
    BuildLock& operator=(BuildLock&&) = delete;
    ~BuildLock();
    bool busy() const { return busy_; }
    // Leaves the lock held, for a child that shares the open file and
    // lets go of it itself (or ends, closing the last descriptor of it).
    void hand_on() { fd_ = -1; }

  private:
    BuildLock() = default;
    int fd_ = -1;  // locked by this object; -1: nothing to let go of
    bool busy_ = false;
};

Fd open_own_file(const std::string& path, struct stat& status);
MappedFile map_read_only(int fd, std::size_t size);
bool read_part(int fd, std::uint64_t at, std::size_t length, char* out);

}  // namespace vorlix::platform
