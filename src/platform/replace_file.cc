/*
 * Puts new content in place of a file through a Replacement, and reads byte ranges in bounded
 * chunks. The two writing functions check the target, then hand replace_through a callback that
 * fills the temporary file; rewrite_head and read_head both draw their bytes from read_range.
 * Errors travel as errno values with 0 for success, and the first one ends the work before the
 * rename.
 */
#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fd.h"
#include "platform/replacement.h"

namespace vorlix::platform {

namespace {

constexpr std::size_t chunk_size = std::size_t{64} * 1024;

int regular_file_error(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : ESPIPE;
}

// Reads the bytes of `fd` from `begin` to `end` or its end of file,
// whichever comes first, in chunks. Returns 0 or errno.
int read_range(int fd, std::uint64_t begin, std::uint64_t end,
               const std::function<int(std::string_view)>& visit) {
    std::vector<char> buffer(chunk_size);
    // A range of 100000 bytes is asked for as 65536 and then 34464 bytes.
    for (std::uint64_t at = begin; at < end;) {
        std::uint64_t left = end - at;
        std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // A file shorter than the range is no error; the caller gets fewer bytes.
        if (n == 0) break;
        if (int error = visit(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return error;
        at += static_cast<std::uint64_t>(n);
    }
    return 0;
}

// Writes the new content through `write` to a temporary file beside
// `path` and renames it over `path`.
int replace_through(const std::string& path, const struct stat& original,
                    const std::function<int(Replacement&)>& write) {
    int error = 0;
    Replacement replacement = begin_replacement_beside(path, original, error);
    if (!replacement.valid()) return error;
    error = write(replacement);
    if (error != 0) {
        abandon_replacement(replacement);
        return error;
    }
    // A failed commit removes the temporary file itself, so nothing is abandoned here.
    return commit_replacement(replacement, path);
}

int put(Replacement& replacement, std::string_view bytes) {
    return replacement.write(bytes) ? 0 : replacement.error;
}

}  // namespace

int replace_file(const std::string& path, std::string_view bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (int error = regular_file_error(st)) return error;
    return replace_through(path, st, [&](Replacement& out) { return put(out, bytes); });
}

int rewrite_head(const std::string& path, std::uint64_t head_length, const HeadFilter& filter) {
    // Write access is asked for because the rename checks rights on the directory only, not on the
    // file it replaces.
    Fd original(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!original.valid()) return errno;
    struct stat st {};
    if (::fstat(original.get(), &st) != 0) return errno;
    if (int error = regular_file_error(st)) return error;
    return replace_through(path, st, [&](Replacement& to) {
        std::string out;
        auto pass = [&](std::string_view chunk) {
            out.clear();
            filter(chunk, out);
            return put(to, out);
        };
        int error = read_range(original.get(), 0, head_length, pass);
        // A filter that holds back bytes split between two chunks can give them out here, before
        // the tail; the call comes even for an empty head.
        if (error == 0) error = pass(std::string_view());  // the end of the head
        if (error != 0) return error;
        // The tail starts at the head's length in the original, however many bytes the filter gave
        // out.
        return read_range(original.get(), head_length, UINT64_MAX,
                          [&](std::string_view chunk) { return put(to, chunk); });
    });
}

int read_head(const std::string& path, std::uint64_t head_length,
              const std::function<void(std::string_view chunk)>& visit) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the type check could
    // refuse it.
    Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return errno;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return errno;
    if (int error = regular_file_error(st)) return error;
    return read_range(file.get(), 0, head_length, [&](std::string_view chunk) {
        visit(chunk);
        return 0;
    });
}

}  // namespace vorlix::platform
