// NAME
//   directory - directories, file identities and whole-file writes
// SYNOPSIS
//   make_directory(path, mode), list_directory(path), file_identity(path),
//   read_from(path, offset), write_file_atomically(path, bytes, mode),
//   create_exclusive(path, mode), absolute_path(path)
// DESCRIPTION
//   The file operations of the programs beside the filter: the spool and
//   state directories, the identity (device, inode, length) by which a
//   reader notices that a file was replaced or shortened, reading a file
//   from an offset on, and writing a table whole (a temporary file renamed
//   over the target, which is created with `mode` when it is missing).
// DIAGNOSTICS
//   Results carry 0 or errno; nothing here writes a log line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"

namespace vorlix::platform {

// 0 when the directory exists afterwards, else errno.
int make_directory(const std::string& path, mode_t mode);

// The names in a directory, without "." and ".."; empty when unreadable.
std::vector<std::string> list_directory(const std::string& path);

struct FileIdentity {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t length = 0;
};
FileIdentity file_identity(const std::string& path);

struct ReadFrom {
    int error = 0;  // errno; ENOENT for a missing file
    FileIdentity identity;
    std::string bytes;  // from the offset to the end as it was when read
};
ReadFrom read_from(const std::string& path, std::uint64_t offset);

// Writes `bytes` as the whole new content of `path`; returns 0 or errno.
int write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode);

// A new file that did not exist (O_EXCL); invalid Fd with errno set otherwise.
Fd create_exclusive(const std::string& path, mode_t mode);

// `path` made absolute against the current directory (not resolved).
std::string absolute_path(const std::string& path);

}  // namespace vorlix::platform
