/*
 * Stands between the program under test and the C library's file calls, recording each hooked call
 * and making a chosen one fail. It relies on the linker's --wrap option, which sends a call of
 * open to __wrap_open and binds __real_open to the library's own function. A wrapper first asks
 * fails(), which records and counts the call; on true it returns the error value without touching
 * the file, otherwise it passes the call on. Descriptors are tied to paths when opened, so later
 * calls that have just a number can be recorded with a path. A test sets a fault, runs the code
 * and reads the trace.
 */
#include "faults/fault_hook.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_openat(int dir, const char* path, int flags, ...);
int __real_mkstemp(char* pattern);
int __real_mkostemp(char* pattern, int flags);
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);
ssize_t __real_pread64(int fd, void* buffer, size_t count, off_t offset);
void* __real_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
ssize_t __real_write(int fd, const void* buffer, size_t count);
ssize_t __real_pwrite(int fd, const void* buffer, size_t count, off_t offset);
ssize_t __real_pwrite64(int fd, const void* buffer, size_t count, off_t offset);
int __real_fsync(int fd);
int __real_ftruncate(int fd, off_t length);
int __real_rename(const char* from, const char* to);
int __real_renameat(int from_dir, const char* from, int to_dir, const char* to);
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
int __real_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags);
int __real_flock(int fd, int operation);
int __real_fcntl(int fd, int command, ...);
int __real_close(int fd);
}

namespace vorlix::testing {

namespace {

struct State {
    // When empty, calls are still recorded and counted but none is made to fail.
    std::optional<Fault> fault;
    // Indexed by the value of Call, so its size has to grow with that enumeration, as does the
    // name table in call_name.
    std::array<int, 5> counts{};
    std::vector<CallRecord> trace;
    std::map<int, std::string> paths;  // descriptor -> path it was opened with
};

// Built on first use, so a hooked call made during static initialization still finds a constructed
// state.
State& state() {
    static State s;
    return s;
}

// Gives an empty string for a descriptor that no hooked open returned, such as the -1 of an
// anonymous mapping.
std::string path_of(int fd) {
    auto it = state().paths.find(fd);
    return it == state().paths.end() ? std::string() : it->second;
}

// Records the call; true when it is the one to fail (errno is then set).
bool fails(Call call, const char* function, const std::string& path,
           const std::string& target = {}) {
    // nth counts from 1 and runs over a whole category, not a single function: with Call::write
    // and nth 2, a write followed by an fsync fails at the fsync. The third call passes again
    // because the count has moved on to 3. The record is added before the decision, so the failed
    // call is in the trace too.
    State& s = state();
    s.trace.push_back({call, function, path, target});
    int n = ++s.counts[static_cast<std::size_t>(call)];
    if (!s.fault || s.fault->call != call || s.fault->nth != n) return false;
    // Set last, so that nothing done for the record can overwrite it before the caller reads it.
    errno = s.fault->error;
    return true;
}

// Must directly follow the real call, while errno is still its own, and must come after fails(),
// whose record is the last in the trace and gets the missing mark. A descriptor number that is
// used again takes the new path.
int opened(int fd, const char* path) {
    if (fd >= 0) state().paths[fd] = path;
    if (fd < 0 && errno == ENOENT && !state().trace.empty()) state().trace.back().missing = true;
    return fd;
}

mode_t mode_argument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

const char* call_name(Call call) {
    static const char* const names[] = {"open", "read", "write", "rename", "lock"};
    return names[static_cast<int>(call)];
}

// Restarts the counts, so nth is counted from this point and not from the start of the process.
// Trace and known paths stay.
void set_fault(const Fault& fault) {
    state().fault = fault;
    state().counts = {};
}

void clear_fault() {
    state().fault.reset();
    state().counts = {};
}

// Refers to the live list: later hooked calls add to it and clear_trace() empties it, so copy it
// to keep a snapshot.
const std::vector<CallRecord>& trace() {
    return state().trace;
}

void clear_trace() {
    state().trace.clear();
}

}  // namespace vorlix::testing

using vorlix::testing::Call;
using vorlix::testing::fails;
using vorlix::testing::opened;
using vorlix::testing::path_of;

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = vorlix::testing::mode_argument(flags, args);
    va_end(args);
    // Returning before the real call means that a failed open neither creates nor truncates the
    // file.
    if (fails(Call::open, "open", path)) return -1;
    return opened(__real_open(path, flags, mode), path);
}

int __wrap_open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = vorlix::testing::mode_argument(flags, args);
    va_end(args);
    if (fails(Call::open, "open64", path)) return -1;
    return opened(__real_open64(path, flags, mode), path);
}

int __wrap_openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = vorlix::testing::mode_argument(flags, args);
    va_end(args);
    // The path is recorded as given, so a relative one does not show which directory dir stands
    // for.
    if (fails(Call::open, "openat", path)) return -1;
    return opened(__real_openat(dir, path, flags, mode), path);
}

int __wrap_mkstemp(char* pattern) {
    if (fails(Call::open, "mkstemp", pattern)) return -1;
    int fd = __real_mkstemp(pattern);
    // The real call has by now replaced the X's in pattern, so the descriptor is tied to the final
    // name, while the trace record made before it holds the template.
    return opened(fd, pattern);
}

int __wrap_mkostemp(char* pattern, int flags) {
    if (fails(Call::open, "mkostemp", pattern)) return -1;
    int fd = __real_mkostemp(pattern, flags);
    return opened(fd, pattern);
}

ssize_t __wrap_read(int fd, void* buffer, size_t count) {
    if (fails(Call::read, "read", path_of(fd))) return -1;
    return __real_read(fd, buffer, count);
}

ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
    if (fails(Call::read, "pread", path_of(fd))) return -1;
    return __real_pread(fd, buffer, count, offset);
}

ssize_t __wrap_pread64(int fd, void* buffer, size_t count, off_t offset) {
    if (fails(Call::read, "pread64", path_of(fd))) return -1;
    return __real_pread64(fd, buffer, count, offset);
}

// A file that cannot be mapped is read instead.
void* __wrap_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    // Failure of mmap is MAP_FAILED, not a null pointer. It shares the read count with read and
    // pread.
    if (fails(Call::read, "mmap", path_of(fd))) return MAP_FAILED;
    return __real_mmap(address, length, protection, flags, fd, offset);
}

ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
    // Standard output and standard error are not files of the run.
    if (fd > 2 && fails(Call::write, "write", path_of(fd))) return -1;
    return __real_write(fd, buffer, count);
}

ssize_t __wrap_pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (fails(Call::write, "pwrite", path_of(fd))) return -1;
    return __real_pwrite(fd, buffer, count, offset);
}

ssize_t __wrap_pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    if (fails(Call::write, "pwrite64", path_of(fd))) return -1;
    return __real_pwrite64(fd, buffer, count, offset);
}

int __wrap_fsync(int fd) {
    // Counts as a write, so a fault can strike after all data has been written but before it is
    // known to be on disk.
    if (fails(Call::write, "fsync", path_of(fd))) return -1;
    return __real_fsync(fd);
}

int __wrap_ftruncate(int fd, off_t length) {
    if (fails(Call::write, "ftruncate", path_of(fd))) return -1;
    return __real_ftruncate(fd, length);
}

int __wrap_rename(const char* from, const char* to) {
    // Only the rename category fills in the target. The descriptor table is not changed, so a
    // descriptor still open on the old name keeps being recorded under it.
    if (fails(Call::rename, "rename", from, to)) return -1;
    return __real_rename(from, to);
}

int __wrap_renameat(int from_dir, const char* from, int to_dir, const char* to) {
    if (fails(Call::rename, "renameat", from, to)) return -1;
    return __real_renameat(from_dir, from, to_dir, to);
}

int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (fails(Call::rename, "renameat2", from, to)) return -1;
    return __real_renameat2(from_dir, from, to_dir, to, flags);
}

int __wrap_linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    // Giving an unnamed temporary file its name is the rename of that way
    // of replacing a file.
    if (fails(Call::rename, "linkat", from, to)) return -1;
    return __real_linkat(from_dir, from, to_dir, to, flags);
}

int __wrap_flock(int fd, int operation) {
    // Unlocking is neither recorded nor counted, so nth refers to attempts to take a lock.
    if ((operation & LOCK_UN) == 0 && fails(Call::lock, "flock", path_of(fd))) return -1;
    return __real_flock(fd, operation);
}

int __wrap_fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    // The command is tested first because the argument points to a struct flock only for such
    // commands; reading l_type for others would follow a value that may be no pointer. Releasing
    // with F_UNLCK passes through unrecorded.
    bool is_lock = (command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK ||
                    command == F_OFD_SETLKW) &&
                   static_cast<struct flock*>(argument)->l_type != F_UNLCK;
    if (is_lock && fails(Call::lock, "fcntl", path_of(fd))) return -1;
    return __real_fcntl(fd, command, argument);
}

int __wrap_close(int fd) {
    // Erased before the real close, since afterwards the number may be handed out again and the
    // entry would belong to another file.
    vorlix::testing::state().paths.erase(fd);
    return __real_close(fd);
}

}  // extern "C"
