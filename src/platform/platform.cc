#include "platform/platform.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/fd.h"

namespace vorlix::platform {

namespace {

constexpr std::size_t chunk_size = std::size_t{64} * 1024;
// Every machine that runs the filter has this much memory.
constexpr std::uint64_t large_buffer = std::uint64_t{64} * 1024 * 1024;

// Opens for reading without blocking on a FIFO and refuses directories.
// `st` is the file's status; `status_error` the errno of a status that
// could not be taken (0 when it was).
int open_for_reading(const std::string& path, struct stat& st, int& status_error, int& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    status_error = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (status_error == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error = EISDIR;
        return -1;
    }
    return fd;
}

std::uint64_t physical_memory() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace

OpenedFile open_file(const std::string& path) {
    OpenedFile opened;
    int status_error = 0;
    opened.fd = Fd(open_for_reading(path, opened.status, status_error, opened.error));
    if (!opened.fd.valid()) {
        opened.failed = ReadStep::open;
        return opened;
    }
    if (status_error != 0) {
        opened.failed = ReadStep::size;
        opened.error = status_error;
        return opened;
    }
    if (!S_ISREG(opened.status.st_mode)) {
        opened.failed = ReadStep::size;
        opened.error = ESPIPE;
    }
    return opened;
}

FileRead read_opened(const OpenedFile& opened, std::uint64_t limit) {
    FileRead result;
    if (opened.failed != ReadStep::ok) {
        result.failed = opened.failed;
        result.error = opened.error;
        return result;
    }
    result.length = static_cast<std::uint64_t>(opened.status.st_size);
    std::uint64_t wanted = result.length < limit ? result.length : limit;
    // A buffer larger than the machine's memory would be granted on paper
    // and then end the process when it is filled: refuse it as a failed
    // allocation instead, so that the run fails open.
    // (Only a large buffer needs the look at the machine's memory.)
    if (!buffer_may_be_had(wanted)) {
        result.failed = ReadStep::buffer;
        result.error = ENOMEM;
        return result;
    }
    try {
        // Room beyond the file for the NUL and the few look-ahead bytes
        // that readers put after it, so that adding them moves nothing: a
        // copy of a large message would double the run's peak memory.
        result.bytes.reserve(static_cast<std::size_t>(wanted) + read_slack);
        result.bytes.resize(static_cast<std::size_t>(wanted));
    } catch (const std::exception&) {
        result.failed = ReadStep::buffer;
        result.error = ENOMEM;
        return result;
    }
    std::size_t got = 0;
    while (got < result.bytes.size()) {
        std::size_t want = result.bytes.size() - got;
        ssize_t n = ::read(opened.fd.get(), result.bytes.data() + got,
                           want < chunk_size ? want : chunk_size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // A file that cannot be read into memory fails like a buffer
            // that cannot be had, never as a shorter file.
            result.failed = ReadStep::buffer;
            result.error = errno;
            result.bytes.clear();
            return result;
        }
        if (n == 0) break;  // a file that shrank meanwhile: keep what was read
        got += static_cast<std::size_t>(n);
    }
    result.bytes.resize(got);
    return result;
}

MappedBytes::~MappedBytes() {
    if (region_ != nullptr) ::munmap(region_, span_);
}

namespace {

constexpr std::size_t huge_page = std::size_t{2} * 1024 * 1024;

// `bytes` of fresh zero memory (nullptr: none) that starts at a huge page
// and is offered huge pages, so that all of it but its last part costs a
// page fault for every 2 MiB, not for every 4 KiB. Only a hint: without
// huge pages it is an ordinary mapping. Freed with munmap.
void* map_huge(std::size_t bytes) {
    if (bytes > SIZE_MAX - huge_page) return nullptr;
    void* wide = ::mmap(nullptr, bytes + huge_page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (wide == MAP_FAILED) return nullptr;
    char* start = static_cast<char*>(wide);
    const std::size_t skip =
        (huge_page - reinterpret_cast<std::uintptr_t>(start) % huge_page) % huge_page;
    if (skip > 0) ::munmap(start, skip);
    ::munmap(start + skip + bytes, huge_page - skip);
    ::madvise(start + skip, bytes, MADV_HUGEPAGE);
    return start + skip;
}

// The page size, and the bytes of `wanted` and at least read_slack more
// in whole pages; false (a failed buffer) when they cannot be had.
bool region_size(std::uint64_t wanted, std::size_t& page_size, std::size_t& span, ReadStep& failed,
                 int& error) {
    // The same refusal as read_file's, so that both give one answer.
    const long page = ::sysconf(_SC_PAGESIZE);
    if (!buffer_may_be_had(wanted) || page <= 0 || wanted > SIZE_MAX / 2) {
        failed = ReadStep::buffer;
        error = ENOMEM;
        return false;
    }
    page_size = static_cast<std::size_t>(page);
    span = (static_cast<std::size_t>(wanted) + read_slack + page_size - 1) / page_size * page_size;
    return true;
}

void map_opened(int fd, std::uint64_t wanted, bool writable, FileMap& result) {
    std::size_t page_size = 0, span = 0;
    if (!region_size(wanted, page_size, span, result.failed, result.error)) return;
    // Zero pages first, then the file over their start: what follows the
    // file's last page stays zero, whatever the file's length.
    const std::size_t size = static_cast<std::size_t>(wanted);
    void* region =
        ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        result.failed = ReadStep::buffer;
        result.error = errno;
        return;
    }
    MappedBytes bytes(static_cast<char*>(region), size, span);
    // The file's pages are entered all at once while they are read-only
    // (a writable private mapping would be copied page by page to enter
    // it). A writable one is then made writable: a page is copied only
    // when written. Otherwise only the part of the last page after the
    // file's end is, as the room after the bytes always is.
    const std::size_t whole_pages = size / page_size * page_size;
    if (size > 0 && (::mmap(region, size, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd,
                            0) == MAP_FAILED ||
                     (writable && ::mprotect(region, size, PROT_READ | PROT_WRITE) != 0) ||
                     (!writable && whole_pages < size &&
                      ::mprotect(static_cast<char*>(region) + whole_pages, page_size,
                                 PROT_READ | PROT_WRITE) != 0))) {
        result.failed = ReadStep::buffer;
        result.error = errno;
        return;
    }
    result.bytes = std::move(bytes);
}

// A large file read into memory of its own that is offered huge pages:
// the bytes are copied as a read copies them, but the memory costs a few
// page faults instead of one for every 4 KiB.
void read_into_block(int fd, std::uint64_t wanted, FileMap& result) {
    std::size_t page_size = 0, span = 0;
    if (!region_size(wanted, page_size, span, result.failed, result.error)) return;
    char* bytes = static_cast<char*>(map_huge(span));
    if (bytes == nullptr) {
        result.failed = ReadStep::buffer;
        result.error = ENOMEM;
        return;
    }
    const std::size_t size = static_cast<std::size_t>(wanted);
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // As with read_file: a failed read fails like a buffer that
            // cannot be had, never as a shorter file.
            ::munmap(bytes, span);
            result.failed = ReadStep::buffer;
            result.error = errno;
            return;
        }
        if (n == 0) break;  // a file that shrank meanwhile: keep what was read
        got += static_cast<std::size_t>(n);
    }
    result.bytes = MappedBytes(bytes, got, span);
}

}  // namespace

FileMap map_file(const std::string& path, std::uint64_t limit) {
    FileMap result;
    OpenedFile opened = open_file(path);
    result.failed = opened.failed;
    result.error = opened.error;
    if (opened.failed != ReadStep::ok) return result;
    result.length = static_cast<std::uint64_t>(opened.status.st_size);
    map_opened(opened.fd.get(), result.length < limit ? result.length : limit, true, result);
    return result;
}

FileLoad load_file(const std::string& path, std::uint64_t large_from, LargeFile large) {
    FileLoad result;
    OpenedFile opened = open_file(path);
    result.failed = opened.failed;
    result.error = opened.error;
    if (opened.failed != ReadStep::ok) return result;
    result.length = static_cast<std::uint64_t>(opened.status.st_size);
    if (result.length < large_from) {
        FileRead read = read_opened(opened);
        result.failed = read.failed;
        result.error = read.error;
        result.bytes = std::move(read.bytes);
        return result;
    }
    FileMap map;
    if (large == LargeFile::mapped)
        map_opened(opened.fd.get(), result.length, false, map);
    else
        read_into_block(opened.fd.get(), result.length, map);
    result.failed = map.failed;
    result.error = map.error;
    // A mapped file that changed its length since its status was taken is
    // mapped as long as it was then.
    const std::size_t size = map.bytes.size();
    result.bytes.take(std::move(map.bytes), size);
    return result;
}

void* allocate_block(std::size_t bytes) {
    if (bytes < huge_page) return std::malloc(bytes == 0 ? 1 : bytes);
    return map_huge(bytes);
}

void free_block(void* block, std::size_t bytes) {
    if (bytes < huge_page)
        std::free(block);
    else
        ::munmap(block, bytes);
}

FileRead read_file(const std::string& path, std::uint64_t limit) {
    return read_opened(open_file(path), limit);
}

bool buffer_may_be_had(std::uint64_t bytes) {
    return bytes <= large_buffer || bytes <= physical_memory();
}

bool found_after_open(const OpenedFile& opened, const std::string& path) {
    if (opened.failed != ReadStep::open) return true;
    if (opened.error == ENOENT) return false;
    return file_exists(path);
}

FileFill fill_when_empty(const std::string& path, std::string_view text) {
    FileFill fill;
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid()) return {FillStep::open, errno};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {FillStep::size, errno};
    if (st.st_size == 0) write_all(fd.get(), text);
    return fill;
}

bool found_after_read(const FileRead& read, const std::string& path) {
    if (read.failed != ReadStep::open) return true;
    if (read.error == ENOENT) return false;
    return file_exists(path);
}

std::string to_text_mode(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

Fd open_for_append(const std::string& path) {
    return Fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
}

bool same_file(int a, int b) {
    struct stat first {
    }, second{};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool append_bytes(const std::string& path, std::string_view bytes) {
    Fd fd = open_for_append(path);
    if (!fd.valid()) return false;
    write_all(fd.get(), bytes);
    return true;
}

bool append_text(const std::string& path, std::string_view text) {
    return append_bytes(path, to_text_mode(text));
}

void copy_file(const std::string& source, const std::string& target) {
    int error = 0, status_error = 0;
    struct stat from {};
    Fd in(open_for_reading(source, from, status_error, error));
    if (!in.valid()) return;
    // A copy onto itself fails, as the command interpreter's copy does,
    // instead of emptying the file.
    struct stat to {};
    if (status_error == 0 && ::stat(target.c_str(), &to) == 0 && from.st_dev == to.st_dev &&
        from.st_ino == to.st_ino)
        return;
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.valid()) return;
    std::vector<char> buffer(chunk_size);
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            break;
    }
}

void delete_file(const std::string& path) {
    ::unlink(path.c_str());
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool file_readable(const std::string& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

std::string current_directory() {
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE) return ".";
        buffer.resize(buffer.size() * 2);
    }
}

std::string program_directory() {
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return "./";
        if (static_cast<std::size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(n));
            std::size_t slash = path.rfind('/');
            return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::time_t now() {
    return std::time(nullptr);
}

std::string time_text(std::time_t t) {
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return "??? ??? ?? ??:??:?? ????\n";
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n",
                  weekdays[local.tm_wday % 7], months[local.tm_mon % 12], local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, 1900 + local.tm_year);
    return text;
}

void print_stdout(std::string_view text) {
    write_all(STDOUT_FILENO, text);
}

}  // namespace vorlix::platform
