/*
 * Builds the new content from two ranges of the original with the inserted bytes between them, in
 * a temporary file that takes over the name at the end. splice_file checks the original and
 * finishes the temporary file, while write_content and copy_range fill it in order. One error
 * value runs through the closing steps, so the first failure skips the rest and leads to the
 * unlink.
 */
#include "platform/splice_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fd.h"

namespace vorlix::platform {

namespace {

constexpr std::size_t chunk_size = std::size_t{64} * 1024;

// Copies the bytes of `from` between `begin` and `end` (or its end of
// file, whichever comes first) to `to`. Returns 0 or errno.
int copy_range(int from, int to, std::uint64_t begin, std::uint64_t end,
               std::vector<char>& buffer) {
    std::uint64_t at = begin;
    while (at < end) {
        std::uint64_t left = end - at;
        std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        ssize_t n = ::pread(from, buffer.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        // A failed write that left errno at 0 must not be returned as success, hence EIO.
        if (!write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return errno ? errno : EIO;
        at += static_cast<std::uint64_t>(n);
    }
    return 0;
}

// With keep 10, three inserted bytes and resume 15, a file of 20 bytes becomes 10 + 3 + 5 = 18
// bytes.
int write_content(int from, int to, std::uint64_t keep, std::string_view insert,
                  std::uint64_t resume) {
    std::vector<char> buffer(chunk_size);
    if (int error = copy_range(from, to, 0, keep, buffer)) return error;
    if (!write_all(to, insert)) return errno ? errno : EIO;
    return copy_range(from, to, resume, UINT64_MAX, buffer);
}

}  // namespace

int splice_file(const std::string& path, std::uint64_t keep, std::string_view insert,
                std::uint64_t resume) {
    Fd original(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!original.valid()) return errno;
    struct stat st {};
    if (::fstat(original.get(), &st) != 0) return errno;
    // A directory has already failed in open with EISDIR, since it cannot be opened for writing.
    if (!S_ISREG(st.st_mode)) return ESPIPE;

    std::string pattern = path + ".vorlix-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Fd temp(::mkstemp(name.data()));
    if (!temp.valid()) return errno;
    std::string temp_path(name.data());

    int error = write_content(original.get(), temp.get(), keep, insert, resume);
    if (error == 0 && st.st_uid != ::geteuid()) {
        // Keep the owner of a file that the mail server wrote; best effort.
        [[maybe_unused]] int ignored = ::fchown(temp.get(), st.st_uid, st.st_gid);
    }
    // This follows fchown because a change of owner can clear the set-ID bits.
    if (error == 0 && ::fchmod(temp.get(), st.st_mode & 07777) != 0) error = errno;
    // Flushed before the rename, so that after a crash the name does not lead to content that
    // never reached the disk.
    if (error == 0 && ::fsync(temp.get()) != 0) error = errno;
    if (error == 0 && ::close(temp.release()) != 0) error = errno;
    if (error == 0 && ::rename(temp_path.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp_path.c_str());
    return error;
}

}  // namespace vorlix::platform
