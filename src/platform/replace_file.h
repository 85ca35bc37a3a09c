// NAME
//   replace_file - replaces a file as a whole, through a temporary file
// SYNOPSIS
//   replace_file(path, bytes), rewrite_head(path, head_length, filter),
//   read_head(path, head_length, visit), is_replace_temporary(name)
// DESCRIPTION
//   The new content goes to a temporary file in the directory of `path`
//   (".vorlix-tmp-" and six random characters, whatever the length of the
//   original's name), which gets the original's owner and group (the group
//   alone where the owner cannot be set) and then its permission bits, and
//   is renamed over the original. A rename is atomic against the death of
//   the process: a reader sees the old file or the new one, never a torn
//   one. There is no fsync: the files replaced here live for one delivery
//   or are rebuilt by the next run.
//   Before it creates its temporary file, each replace removes from the
//   same directory the temporary files of this pattern that are older than
//   `stale_temporary_age` (left by a run that was killed between creating
//   and renaming its file); younger ones may belong to a run at work.
//   replace_file writes `bytes`. rewrite_head first opens the original for
//   reading and writing (it must exist and is neither created nor
//   emptied), passes its first `head_length` bytes through `filter` in
//   chunks, and copies the rest of the file unchanged after them; nothing
//   is held whole in memory. read_head passes the first `head_length`
//   bytes of a file to `visit` in chunks, read-only.
// DIAGNOSTICS
//   Each returns 0 or errno of the step that failed (a path that is not a
//   regular file gives EISDIR or ESPIPE). On failure the original is
//   unchanged and no temporary file is left.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorlix::platform {

constexpr std::chrono::minutes stale_temporary_age{10};

int replace_file(const std::string& path, std::string_view bytes);

// Gets each chunk of the head and appends the bytes that replace it to
// `out`; after the last chunk it is called once more with an empty one.
using HeadFilter = std::function<void(std::string_view chunk, std::string& out)>;
int rewrite_head(const std::string& path, std::uint64_t head_length, const HeadFilter& filter);

int read_head(const std::string& path, std::uint64_t head_length,
              const std::function<void(std::string_view chunk)>& visit);

// Whether a file name has the pattern of the temporary files made here.
bool is_replace_temporary(std::string_view name);

}  // namespace vorlix::platform
