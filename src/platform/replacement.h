// NAME
//   replacement - a file's new content, written beside it and renamed over it
// SYNOPSIS
//   Replacement, begin_replacement_beside(path, like, error),
//   Replacement::write(bytes),
//   Replacement::restart(), commit_replacement, exchange_replacement,
//   abandon_replacement, is_replacement_temporary(name)
// DESCRIPTION
//   begin_replacement_beside creates a temporary file beside `path` with a
//   name of its own, ".vorlix-tmp-" and six random characters, whatever the
//   length of the original's name, with the owner and group of `like` (the
//   status of the file it replaces; the group alone where the owner cannot
//   be set) and then its permission bits. Before it creates one, it removes
//   from that directory the files of this pattern not changed for
//   `stale_temporary_age` (left by a run that was killed before its
//   rename); younger ones may belong to a run at work. A caller that holds
//   a lock asks it to keep them, and clears them with
//   clear_stale_temporaries_beside after letting go of the lock.
//   The content is written in order through write; restart throws away
//   what was written. commit_replacement closes the temporary file and
//   renames it over `path`: a killed run or a full disk leaves either the
//   old file or the new one, never a torn one. exchange_replacement swaps
//   the two names in one step instead of renaming, so that the old content
//   is then under the temporary name, given in `set_aside`, for the caller
//   to remove once it has let go of the lock that guards `path`: removing
//   a large file takes a while, and nobody need wait for it, and as the
//   name is known to this run alone, no other run can be writing there.
//   For a large file the swap costs far less than a rename over the old
//   file, which makes ext4 start writing the new one out at once. Where the
//   file system cannot swap names, it renames as commit_replacement does
//   (nothing is set aside). There is no fsync: a rename is atomic against
//   the death of the process, and the files replaced here live for one
//   delivery or are rebuilt by the next run.
// DIAGNOSTICS
//   begin_replacement_beside gives an invalid Replacement and errno; write and
//   restart give false and keep errno in `error`; commit_replacement gives
//   0 or errno. After any failure the temporary file is removed and the
//   file at `path` is as it was.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fd.h"

namespace vorlix::platform {

struct Replacement {
    Fd fd;
    std::string temp_path;
    std::uint64_t written = 0;
    int error = 0;

    bool valid() const { return fd.valid(); }
    bool write(std::string_view bytes);
    // Writes `bytes` at `at`, inside what was written already or beyond
    // it (the file grows; one thread's writes need not wait for another's).
    bool write_at(std::uint64_t at, std::string_view bytes);
    bool restart();
};

constexpr std::chrono::minutes stale_temporary_age{10};

// `keep` leaves the stale temporary files for the caller to clear later
// with clear_stale_temporaries_beside (one that holds a lock meanwhile).
enum class StaleTemporaries { clear, keep };
Replacement begin_replacement_beside(const std::string& path, const struct stat& like, int& error,
                                     StaleTemporaries stale = StaleTemporaries::clear);
void clear_stale_temporaries_beside(const std::string& path);

// Whether a file name has the pattern of begin_replacement_beside.
bool is_replacement_temporary(std::string_view name);

// Removes the temporary file (after a failure of the caller).
void abandon_replacement(Replacement& replacement);

int commit_replacement(Replacement& replacement, const std::string& path);

int exchange_replacement(Replacement& replacement, const std::string& path, std::string& set_aside);

}  // namespace vorlix::platform
