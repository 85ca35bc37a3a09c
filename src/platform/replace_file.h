// NAME
//   replace_file - replaces a file as a whole, with new bytes or with its
//   head rewritten
// SYNOPSIS
//   replace_file(path, bytes), rewrite_head(path, head_length, filter),
//   read_head(path, head_length, visit)
// DESCRIPTION
//   Both replace the file through a temporary file beside it
//   (begin_replacement_beside, platform/replacement.h): the new file has
//   the original's owner, group and permission bits, and a reader sees the
//   old file or the new one, never a torn one.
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

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vorlix::platform {

int replace_file(const std::string& path, std::string_view bytes);

// Gets each chunk of the head and appends the bytes that replace it to
// `out`; after the last chunk it is called once more with an empty one.
using HeadFilter = std::function<void(std::string_view chunk, std::string& out)>;
int rewrite_head(const std::string& path, std::uint64_t head_length, const HeadFilter& filter);

int read_head(const std::string& path, std::uint64_t head_length,
              const std::function<void(std::string_view chunk)>& visit);

}  // namespace vorlix::platform
