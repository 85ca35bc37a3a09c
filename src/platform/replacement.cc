#include "platform/replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vorlix::platform {

namespace {

bool write_all_at(int fd, std::uint64_t at, std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

bool Replacement::write(std::string_view bytes) {
    if (!write_all_at(fd.get(), written, bytes, error)) return false;
    written += bytes.size();
    return true;
}

bool Replacement::write_at(std::uint64_t at, std::string_view bytes) {
    return write_all_at(fd.get(), at, bytes, error);
}

bool Replacement::restart() {
    if (::ftruncate(fd.get(), 0) != 0) {
        error = errno;
        return false;
    }
    written = 0;
    return true;
}

Replacement begin_replacement(std::string temp_path, const struct stat& like, int& error) {
    Replacement replacement;
    // O_NOFOLLOW: a link planted under the temporary name is not written
    // through.
    Fd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        error = errno;
        return replacement;
    }
    if (like.st_uid != ::geteuid()) {
        // Keep the owner of a file that another user made; best effort.
        [[maybe_unused]] int ignored = ::fchown(fd.get(), like.st_uid, like.st_gid);
    }
    if (::fchmod(fd.get(), like.st_mode & 07777) != 0) {
        error = errno;
        ::unlink(temp_path.c_str());
        return replacement;
    }
    replacement.fd = std::move(fd);
    replacement.temp_path = std::move(temp_path);
    return replacement;
}

void abandon_replacement(Replacement& replacement) {
    if (!replacement.valid()) return;
    replacement.fd.reset();
    ::unlink(replacement.temp_path.c_str());
}

int commit_replacement(Replacement& replacement, const std::string& path) {
    int error = 0;
    if (::close(replacement.fd.release()) != 0) error = errno;
    if (error == 0 && ::rename(replacement.temp_path.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(replacement.temp_path.c_str());
    return error;
}

}  // namespace vorlix::platform
