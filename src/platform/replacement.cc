#include "platform/replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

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

constexpr std::string_view temporary_prefix = ".vorlix-tmp-";
constexpr std::size_t random_length = 6;  // the XXXXXX of mkostemp

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes the temporary files of killed runs: regular files of the
// pattern, not changed for `stale_temporary_age`.
void clear_stale_temporaries(const std::string& directory) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
    if (!dir) return;
    const std::time_t limit =
        std::time(nullptr) -
        std::chrono::duration_cast<std::chrono::seconds>(stale_temporary_age).count();
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!is_replacement_temporary(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_mtime > limit) continue;
        ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
}

// The owner and group of `like`, or its group alone where the owner
// cannot be set, on the file `fd` whose status is `st`. Gives whether it
// tried to change them.
bool keep_owner(int fd, const struct stat& st, const struct stat& like) {
    if (st.st_uid == like.st_uid && st.st_gid == like.st_gid) return false;
    if (::fchown(fd, like.st_uid, like.st_gid) == 0) return true;
    [[maybe_unused]] int ignored = ::fchown(fd, static_cast<uid_t>(-1), like.st_gid);
    return true;
}

// The new temporary file `fd` at `temp_path`, whose status is `*st`
// (null when it cannot be had), with the owner and the permission bits of
// `like`; a file that keeps neither owner still gets the permission bits.
Replacement prepared(Fd fd, std::string temp_path, const struct stat* st, const struct stat& like,
                     int& error) {
    // After the owner: a change of owner clears the set-ID bits.
    const bool mode_due = st == nullptr || keep_owner(fd.get(), *st, like) ||
                          ((st->st_mode ^ like.st_mode) & 07777) != 0;
    if (mode_due && ::fchmod(fd.get(), like.st_mode & 07777) != 0) {
        error = errno;
        ::unlink(temp_path.c_str());
        return {};
    }
    Replacement replacement;
    replacement.fd = std::move(fd);
    replacement.temp_path = std::move(temp_path);
    return replacement;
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

Replacement begin_replacement_beside(const std::string& path, const struct stat& like, int& error,
                                     StaleTemporaries stale) {
    const std::string directory = directory_of(path);
    if (stale == StaleTemporaries::clear) clear_stale_temporaries(directory);
    std::string pattern = directory + "/" + std::string(temporary_prefix);
    pattern.append(random_length, 'X');
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) {
        error = errno;
        return {};
    }
    struct stat st {};
    const bool known = ::fstat(fd.get(), &st) == 0;
    return prepared(std::move(fd), std::string(name.data()), known ? &st : nullptr, like, error);
}

void clear_stale_temporaries_beside(const std::string& path) {
    clear_stale_temporaries(directory_of(path));
}

bool is_replacement_temporary(std::string_view name) {
    if (!name.starts_with(temporary_prefix)) return false;
    std::string_view rest = name.substr(temporary_prefix.size());
    if (rest.size() != random_length) return false;
    for (char c : rest)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

void abandon_replacement(Replacement& replacement) {
    if (!replacement.valid()) return;
    replacement.fd.reset();
    ::unlink(replacement.temp_path.c_str());
}

int exchange_replacement(Replacement& replacement, const std::string& path,
                         std::string& set_aside) {
    set_aside.clear();
    int error = 0;
    if (::close(replacement.fd.release()) != 0) error = errno;
    if (error == 0 && ::renameat2(AT_FDCWD, replacement.temp_path.c_str(), AT_FDCWD, path.c_str(),
                                  RENAME_EXCHANGE) == 0) {
        // The temporary name, which no other run knows, now holds the old
        // content.
        set_aside = replacement.temp_path;
        return 0;
    }
    // EINVAL: the file system cannot swap names; ENOENT: nothing at `path`
    // to swap with. Both rename instead.
    if (error == 0 && errno != EINVAL && errno != ENOSYS && errno != ENOENT) error = errno;
    if (error == 0 && ::rename(replacement.temp_path.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(replacement.temp_path.c_str());
    return error;
}

int commit_replacement(Replacement& replacement, const std::string& path) {
    int error = 0;
    if (::close(replacement.fd.release()) != 0) error = errno;
    if (error == 0 && ::rename(replacement.temp_path.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(replacement.temp_path.c_str());
    return error;
}

}  // namespace vorlix::platform
