#include "platform/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/fd.h"

namespace vorlix::platform {

namespace {

constexpr std::string_view temporary_prefix = ".vorlix-tmp-";
constexpr std::size_t random_length = 6;  // the XXXXXX of mkostemp
constexpr std::size_t chunk_size = std::size_t{64} * 1024;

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
        if (!is_replace_temporary(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_mtime > limit) continue;
        ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
}

// The original's owner and group, or its group alone where the owner
// cannot be set; a file that keeps neither still has the original's
// permission bits.
void keep_owner(int fd, const struct stat& original) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    if (st.st_uid == original.st_uid && st.st_gid == original.st_gid) return;
    if (::fchown(fd, original.st_uid, original.st_gid) == 0) return;
    [[maybe_unused]] int ignored = ::fchown(fd, static_cast<uid_t>(-1), original.st_gid);
}

int error_or_eio() {
    return errno != 0 ? errno : EIO;
}

// Writes the new content through `write` to a temporary file beside
// `path` and renames it over `path`.
int replace_through_temporary(const std::string& path, const struct stat& original,
                              const std::function<int(int fd)>& write) {
    const std::string directory = directory_of(path);
    clear_stale_temporaries(directory);
    std::string pattern = directory + "/" + std::string(temporary_prefix);
    pattern.append(random_length, 'X');
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    Fd temporary(::mkostemp(name.data(), O_CLOEXEC));
    if (!temporary.valid()) return errno;
    const std::string temporary_path(name.data());
    int error = write(temporary.get());
    if (error == 0) keep_owner(temporary.get(), original);
    // After the owner: a change of owner clears the set-ID bits.
    if (error == 0 && ::fchmod(temporary.get(), original.st_mode & 07777) != 0) error = errno;
    if (error == 0 && ::close(temporary.release()) != 0) error = errno;
    if (error == 0 && ::rename(temporary_path.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary_path.c_str());
    return error;
}

int regular_file_error(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : ESPIPE;
}

// Reads the bytes of `fd` from `begin` to `end` or its end of file,
// whichever comes first, in chunks. Returns 0 or errno.
int read_range(int fd, std::uint64_t begin, std::uint64_t end,
               const std::function<int(std::string_view)>& visit) {
    std::vector<char> buffer(chunk_size);
    for (std::uint64_t at = begin; at < end;) {
        std::uint64_t left = end - at;
        std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        if (int error = visit(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return error;
        at += static_cast<std::uint64_t>(n);
    }
    return 0;
}

}  // namespace

bool is_replace_temporary(std::string_view name) {
    if (!name.starts_with(temporary_prefix)) return false;
    std::string_view rest = name.substr(temporary_prefix.size());
    if (rest.size() != random_length) return false;
    for (char c : rest)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

int replace_file(const std::string& path, std::string_view bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return ESPIPE;
    return replace_through_temporary(
        path, st, [&](int fd) { return write_all(fd, bytes) ? 0 : error_or_eio(); });
}

int rewrite_head(const std::string& path, std::uint64_t head_length, const HeadFilter& filter) {
    Fd original(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!original.valid()) return errno;
    struct stat st {};
    if (int error = regular_file_error(original.get(), st)) return error;
    return replace_through_temporary(path, st, [&](int to) {
        std::string out;
        auto pass = [&](std::string_view chunk) {
            out.clear();
            filter(chunk, out);
            return write_all(to, out) ? 0 : error_or_eio();
        };
        int error = read_range(original.get(), 0, head_length, pass);
        if (error == 0) error = pass(std::string_view());  // the end of the head
        if (error != 0) return error;
        return read_range(original.get(), head_length, UINT64_MAX, [&](std::string_view chunk) {
            return write_all(to, chunk) ? 0 : error_or_eio();
        });
    });
}

int read_head(const std::string& path, std::uint64_t head_length,
              const std::function<void(std::string_view chunk)>& visit) {
    Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return errno;
    struct stat st {};
    if (int error = regular_file_error(file.get(), st)) return error;
    return read_range(file.get(), 0, head_length, [&](std::string_view chunk) {
        visit(chunk);
        return 0;
    });
}

}  // namespace vorlix::platform
