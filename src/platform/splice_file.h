// NAME
//   splice_file - rewrites a file as its head, new bytes and its tail
// SYNOPSIS
//   splice_file(path, keep, insert, resume)
// DESCRIPTION
//   The new file holds the file's first `keep` bytes, then `insert`, then
//   the file's bytes from `resume` to its end. Both parts are streamed
//   from the file, never held whole in memory. The file is first opened
//   for reading and writing (it must exist; it is neither created nor
//   emptied). The new content goes to a temporary file in the same
//   directory, which is flushed, given the original's owner (best effort)
//   and permission bits, and renamed over the original: a crash leaves
//   either the old or the new file, never a half-written one.
// DIAGNOSTICS
//   Returns 0, or errno of the step that failed (a path that is not a
//   regular file gives EISDIR or ESPIPE). On failure the original is
//   unchanged and the temporary file is removed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix::platform {

int splice_file(const std::string& path, std::uint64_t keep, std::string_view insert,
                std::uint64_t resume);

}  // namespace vorlix::platform
