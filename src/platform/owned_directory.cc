/*
 * Keeps files in a directory whose owner and mode are checked on the open descriptor, so a later
 * swap of the path changes nothing. Opening takes the lock and then clears leftovers; reads and
 * replacements go through that descriptor with openat. A replacement is skipped when the content
 * already matches, otherwise it goes through a temporary name and a rename. The lock lasts as long
 * as the directory's descriptor, so the OwnedDirectory must outlive the whole read and replace
 * cycle.
 */
#include "platform/owned_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vorlix::platform {

namespace {

constexpr std::string_view temporary_prefix = ".vorlix-new-";
constexpr std::size_t chunk_size = std::size_t{64} * 1024;

int regular_file_error(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return S_ISREG(st.st_mode) ? 0 : ESPIPE;
}

// Under the directory's lock every temporary file is one that a killed
// run left behind.
void remove_temporaries(int dir) {
    // closedir closes the descriptor it was given, so the listing gets a copy. The flock belongs
    // to the open file both share, and closing the copy does not release it.
    int copy = ::dup(dir);
    if (copy < 0) return;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing))
        if (std::string_view(entry->d_name).starts_with(temporary_prefix))
            names.emplace_back(entry->d_name);
    ::closedir(listing);
    // Names are gathered first because removing entries during readdir can disturb the listing.
    for (const std::string& name : names) ::unlinkat(dir, name.c_str(), 0);
}

std::string temporary_name() {
    unsigned char random[8] = {};
    // Without 8 random bytes the name is built from the process id; O_EXCL in replace_in still
    // catches a name already taken.
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(::getpid() >> (i % 4 * 8)) ^
                        static_cast<unsigned char>(i * 37);
    static constexpr char digits[] = "0123456789abcdef";
    std::string name(temporary_prefix);
    for (unsigned char c : random) {
        name.push_back(digits[c >> 4]);
        name.push_back(digits[c & 15]);
    }
    return name;
}

bool holds(int dir, const std::string& name, std::string_view bytes) {
    Fd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != bytes.size())
        return false;
    std::vector<char> buffer(chunk_size);
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // A file that grew after fstat could return more than is left to compare; this bound keeps
        // memcmp inside `bytes`.
        if (n <= 0 || static_cast<std::size_t>(n) > bytes.size() - at) return false;
        if (std::memcmp(buffer.data(), bytes.data() + at, static_cast<std::size_t>(n)) != 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

OwnedDirectory open_owned_directory(const std::string& path, mode_t create_mode) {
    OwnedDirectory dir;
    // EEXIST covers anything at the path, even a file or a link; the open and the checks below
    // decide whether it will do.
    if (::mkdir(path.c_str(), create_mode) != 0 && errno != EEXIST) {
        dir.problem = path + ": cannot create it: " + std::strerror(errno);
        return dir;
    }
    dir.fd = Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir.fd.valid() || ::fstat(dir.fd.get(), &st) != 0) {
        // Saved before lstat can overwrite it. Opening a link with O_DIRECTORY may report ENOTDIR,
        // so lstat looks for a link to name the real cause.
        int error = errno;
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) error = ELOOP;
        dir.problem = path + (error == ELOOP     ? ": is a symbolic link"
                              : error == ENOTDIR ? ": is not a directory"
                                                 : std::string(": ") + std::strerror(error));
    } else if (st.st_uid != ::geteuid()) {
        dir.problem = path + ": is owned by uid " + std::to_string(st.st_uid) +
                      ", not by the user that runs this program (uid " +
                      std::to_string(::geteuid()) + ")";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        dir.problem = path + ": may be written by its group or by others";
    } else if (::flock(dir.fd.get(), LOCK_EX) != 0) {
        dir.problem = path + ": cannot lock it: " + std::strerror(errno);
    }
    // A refused directory leaves with an invalid descriptor, which also drops any lock.
    if (!dir.problem.empty()) {
        dir.fd.reset();
        return dir;
    }
    remove_temporaries(dir.fd.get());
    return dir;
}

// `bytes` is complete only when 0 is returned; a read that fails midway leaves the part read so
// far.
int read_whole_in(const OwnedDirectory& dir, const std::string& name, std::string& bytes) {
    bytes.clear();
    Fd fd(::openat(dir.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return errno;
    if (int error = regular_file_error(st)) return error;
    std::vector<char> buffer(chunk_size);
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

int replace_in(const OwnedDirectory& dir, const std::string& name, std::string_view bytes,
               mode_t mode) {
    // Only the content is compared, so a file that already matches keeps its present mode.
    if (holds(dir.fd.get(), name, bytes)) return 0;
    std::string temporary;
    Fd fd;
    for (int attempt = 0; attempt < 8 && !fd.valid(); ++attempt) {
        temporary = temporary_name();
        fd = Fd(::openat(dir.fd.get(), temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        // Only a name collision is worth another try, up to 8 names; other errors end the call.
        if (!fd.valid() && errno != EEXIST) return errno;
    }
    if (!fd.valid()) return EEXIST;
    int error = 0;
    // The umask trims the mode given to openat: 0644 under umask 077 becomes 0600. fchmod sets it
    // exactly, before the rename makes the file visible.
    if (::fchmod(fd.get(), mode) != 0 || !write_all(fd.get(), bytes)) error = errno;
    // close can report a late write error, which must stop the rename. release() keeps the
    // destructor from closing the same number again.
    if (::close(fd.release()) != 0 && error == 0) error = errno;
    if (error == 0 && ::renameat(dir.fd.get(), temporary.c_str(), dir.fd.get(), name.c_str()) != 0)
        error = errno;
    if (error != 0) ::unlinkat(dir.fd.get(), temporary.c_str(), 0);
    return error;
}

RegularFile open_regular(const std::string& path) {
    RegularFile file;
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the type check
    // can refuse it.
    file.fd = Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file.fd.valid() || ::fstat(file.fd.get(), &st) != 0) {
        file.error = errno;
    } else if ((file.error = regular_file_error(st)) == 0) {
        file.identity = {true, static_cast<std::uint64_t>(st.st_dev),
                         static_cast<std::uint64_t>(st.st_ino),
                         static_cast<std::uint64_t>(st.st_size)};
        return file;
    }
    file.fd.reset();
    return file;
}

}  // namespace vorlix::platform
