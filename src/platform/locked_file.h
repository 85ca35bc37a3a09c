// NAME
//   locked_file - a file held under an exclusive lock for a read-rebuild-write
//   cycle
// SYNOPSIS
//   open_locked(path, error), read_whole(fd, bytes, error),
//   write_from_start(fd, bytes)
// DESCRIPTION
//   open_locked opens a file for reading and writing, creates it with read
//   and write permission when it does not exist, and waits for an
//   exclusive flock on it; the lock lasts until the descriptor is closed,
//   so runs that overlap in time take their turns. read_whole reads the
//   file from its first byte; write_from_start writes over the file from
//   its first byte and never shortens it.
// DIAGNOSTICS
//   open_locked gives an invalid Fd and errno (of the open or of the lock);
//   read_whole gives the step that failed (size: the length cannot be
//   taken or the file is not a regular file; buffer: no memory) with errno;
//   write_from_start gives false when a write fails.
#pragma once

#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/platform.h"

namespace vorlix::platform {

Fd open_locked(const std::string& path, int& error);

ReadStep read_whole(int fd, std::string& bytes, int& error);

bool write_from_start(int fd, std::string_view bytes);

}  // namespace vorlix::platform
