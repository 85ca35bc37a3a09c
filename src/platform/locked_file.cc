#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <thread>

namespace vorlix::platform {

namespace {

// Waits for the lock until `deadline`, trying again every few
// milliseconds; a lock not taken by then gives EWOULDBLOCK.
bool lock(int fd, std::chrono::steady_clock::time_point deadline, int& error) {
    constexpr std::chrono::milliseconds retry{5};
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            error = errno;
            return false;
        }
        std::this_thread::sleep_for(retry);
    }
    return true;
}

}  // namespace

Fd open_locked(const std::string& path, struct stat& held, int& error,
               std::chrono::milliseconds wait) {
    // One wait for the whole call, however often the file was replaced.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
        if (!fd.valid()) {
            error = errno;
            return fd;
        }
        if (!lock(fd.get(), deadline, error)) return Fd();
        if (::fstat(fd.get(), &held) != 0) {
            error = errno;
            return Fd();
        }
        // The file at the path now; a path that is gone was removed while
        // this run waited, and the next open creates it afresh.
        struct stat at_path {};
        if (::stat(path.c_str(), &at_path) == 0 && at_path.st_dev == held.st_dev &&
            at_path.st_ino == held.st_ino)
            return fd;
    }
}

LockedBytes::~LockedBytes() {
    if (mapped_ != nullptr) ::munmap(mapped_, size_);
}

ReadStep read_locked(int fd, const struct stat& held, LockedBytes& bytes, int& error) {
    if (!S_ISREG(held.st_mode)) {
        error = ESPIPE;
        return ReadStep::size;
    }
    const auto size = static_cast<std::size_t>(held.st_size);
    if (size == 0) return ReadStep::ok;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (mapped != MAP_FAILED) {
        bytes.mapped_ = static_cast<char*>(mapped);
        bytes.size_ = size;
        return ReadStep::ok;
    }
    try {
        bytes.read_.resize(size);
    } catch (const std::exception&) {
        error = ENOMEM;
        return ReadStep::buffer;
    }
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, bytes.read_.data() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.read_.resize(got);
    return ReadStep::ok;
}

}  // namespace vorlix::platform
