/*
 * Wraps directory, file-status and whole-file system calls so that callers get the outcome as a
 * value: an errno, an empty list, an identity whose exists is false or an invalid Fd. Each call
 * stands alone, with no state kept between them. A reader can keep the identity and offset from
 * one read_from and compare them with the next.
 */
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/replace_file.h"

namespace vorlix::platform {

int make_directory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) return 0;
    int error = errno;
    struct stat st {};
    // EEXIST is success when a directory is already there, also when another process made it first
    // or the path is a symbolic link to one. If anything else holds the name, the caller gets
    // ENOTDIR.
    if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return error == EEXIST ? ENOTDIR : error;
}

std::vector<std::string> list_directory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

namespace {

FileIdentity identity_of(const struct stat& st) {
    return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

FileIdentity file_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return identity_of(st);
}

ReadFrom read_from(const std::string& path, std::uint64_t offset) {
    ReadFrom result;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type check below then
    // turns it away.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = S_ISDIR(st.st_mode) ? EISDIR : ESPIPE;
        return result;
    }
    // Status and bytes come from the same descriptor, so a rename in between cannot pair one
    // file's identity with another's content.
    result.identity = identity_of(st);
    // Nothing new is no error, and this test also keeps the unsigned subtraction from wrapping.
    // With length 100, offset 40 wants 60 bytes, while offset 100 or 120 returns the identity
    // alone.
    if (offset >= result.identity.length) return result;
    std::uint64_t want = result.identity.length - offset;
    result.bytes.resize(static_cast<std::size_t>(want));
    std::size_t got = 0;
    while (got < result.bytes.size()) {
        ssize_t n = ::pread(fd.get(), result.bytes.data() + got, result.bytes.size() - got,
                            static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Cuts the zero-filled tail when the file shrank after its length was taken.
    result.bytes.resize(got);
    return result;
}

int write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode) {
    // Without O_TRUNC, existing content stays in place until the replacement; mode counts only for
    // a file created here.
    Fd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode));
    if (!created.valid()) return errno;
    created.reset();
    return replace_file(path, bytes);
}

Fd create_exclusive(const std::string& path, mode_t mode) {
    return Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
}

std::string absolute_path(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return current_directory() + "/" + path;
}

}  // namespace vorlix::platform
