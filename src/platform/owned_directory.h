// NAME
//   owned_directory - a directory that only its owner can change, and the
//   files in it, reached without following a link
// SYNOPSIS
//   OwnedDirectory, open_owned_directory(path, create_mode),
//   read_whole_in(dir, name, bytes), replace_in(dir, name, bytes, mode),
//   RegularFile, open_regular(path)
// DESCRIPTION
//   open_owned_directory creates the directory when it is missing (the last
//   component only, with `create_mode`), opens it without following a
//   link, and accepts it only when the running user owns it and neither
//   its group nor others may write to it: a program run as root then never
//   writes where a less privileged user could plant a link. The directory
//   stays locked (flock) while the OwnedDirectory lives, so that two runs
//   never write it at once; temporary files left by a killed run are
//   removed then. Every file in it is opened relative to the directory
//   with O_NOFOLLOW. replace_in writes a file whole: when its content
//   differs, a new temporary file (O_EXCL) is written and renamed over it,
//   so that a reader sees the old content or the new one.
//   open_regular opens a file for reading without following a link and
//   without blocking on a FIFO, and accepts only a regular file.
// DIAGNOSTICS
//   open_owned_directory gives a line that says why it refused the
//   directory; the others give 0 or errno (ELOOP for a link, ESPIPE or
//   EISDIR for a file that is not a regular one).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/fd.h"

namespace vorlix::platform {

struct OwnedDirectory {
    Fd fd;
    std::string problem;  // empty when the directory was accepted
};
OwnedDirectory open_owned_directory(const std::string& path, mode_t create_mode);

// 0 with the whole content in `bytes`, ENOENT for a missing file, or errno.
int read_whole_in(const OwnedDirectory& dir, const std::string& name, std::string& bytes);

// 0 when `name` holds `bytes` afterwards (unchanged when it held them already).
int replace_in(const OwnedDirectory& dir, const std::string& name, std::string_view bytes,
               mode_t mode);

struct RegularFile {
    Fd fd;
    FileIdentity identity;
    int error = 0;
};
RegularFile open_regular(const std::string& path);

}  // namespace vorlix::platform
