/*
 * Ties mappings and advisory locks to object lifetimes, and checks a file before its content is
 * used. open_own_file yields the descriptor; the mapping, locking and reading functions take it as
 * a plain number. None of them closes it, so the caller keeps ownership.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vorlix::platform {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    // Without this check, self-assignment would unmap the bytes and keep the dangling pointer.
    if (this != &other) {
        if (data_ != nullptr) ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
}

BuildLock BuildLock::try_take(int fd) {
    BuildLock lock;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        lock.fd_ = fd;
    else if (errno == EWOULDBLOCK)
        lock.busy_ = true;
    return lock;
}

BuildLock::BuildLock(BuildLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), busy_(other.busy_) {}

// LOCK_UN frees the lock for all descriptors sharing the open file, a child's included, hence
// hand_on.
BuildLock::~BuildLock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

Fd open_own_file(const std::string& path, struct stat& status) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fd;
    if (::fstat(fd.get(), &status) != 0) return {};
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errno = EPERM;
        return {};
    }
    return fd;
}

MappedFile map_read_only(int fd, std::size_t size) {
    MappedFile mapped;
    // mmap refuses length 0, so an empty file looks like a failed mapping: not valid().
    if (size == 0) return mapped;
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return mapped;
    mapped.data_ = data;
    mapped.size_ = size;
    return mapped;
}

// If 4 of 10 bytes arrive, the next pread asks for 6 at `at` + 4; on false, `out` may be partly
// filled.
bool read_part(int fd, std::uint64_t at, std::size_t length, char* out) {
    while (length > 0) {
        ssize_t n = ::pread(fd, out, length, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        length -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace vorlix::platform
