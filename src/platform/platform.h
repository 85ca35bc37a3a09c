// NAME
//   platform - the small Linux layer under the filter
// SYNOPSIS
//   read_file, open_file, read_opened, map_file, load_file, MappedBytes, FileBytes,
//   BlockAllocator, append_text, append_bytes, open_for_append, same_file, copy_file,
//   delete_file, file_exists, file_readable,
//   current_directory, program_directory, now, time_text, print_stdout
// DESCRIPTION
//   The only place that calls the operating system. Files are read in
//   binary mode; "text mode" writes store every LF as CR LF, as the logs,
//   the default settings text, the name-file rewrites and the temporary
//   blacklists have always been stored. A path that names a directory is a
//   file that cannot be opened (EISDIR).
// DIAGNOSTICS
//   Readers report the step that failed with errno at the failure; writers
//   report success or errno. Nothing here writes a log line.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fd.h"

namespace vorlix::platform {

enum class ReadStep { ok, open, size, buffer };

struct FileRead {
    ReadStep failed = ReadStep::ok;
    int error = 0;             // errno of the failed step
    std::string bytes;         // the bytes read (at most the limit)
    std::uint64_t length = 0;  // the file's length as its metadata gives it
};

// Open read-only, take the length, read at most `limit` bytes. A directory
// fails at the open (EISDIR); anything that is not a regular file fails at
// the length (ESPIPE). Never blocks on a FIFO.
// The bytes are read into a string with room for `read_slack` more after
// them, enough for a NUL and the message's look-ahead bytes.
constexpr std::size_t read_slack = 16;
FileRead read_file(const std::string& path, std::uint64_t limit = UINT64_MAX);
// A file's first bytes mapped into memory privately: they may be written,
// and the writes stay in this process. The mapping goes with the object.
class MappedBytes {
  public:
    MappedBytes() = default;
    MappedBytes(char* region, std::size_t size, std::size_t span)
        : region_(region), size_(size), span_(span) {}
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    MappedBytes(MappedBytes&& other) noexcept { swap(other); }
    MappedBytes& operator=(MappedBytes&& other) noexcept {
        MappedBytes gone(std::move(*this));
        swap(other);
        return *this;
    }
    ~MappedBytes();

    char* data() const { return region_; }
    std::size_t size() const { return size_; }
    // Bytes that may be read and written from data() on: size() and at
    // least read_slack more.
    std::size_t span() const { return span_; }

  private:
    void swap(MappedBytes& other) noexcept {
        std::swap(region_, other.region_);
        std::swap(size_, other.size_);
        std::swap(span_, other.span_);
    }
    char* region_ = nullptr;
    std::size_t size_ = 0;
    std::size_t span_ = 0;
};

struct FileMap {
    ReadStep failed = ReadStep::ok;
    int error = 0;
    MappedBytes bytes;  // at most the limit
    std::uint64_t length = 0;
};

// read_file for a large file: the same steps, failures and bytes, but the
// bytes are the file's own pages, mapped, not copied into fresh memory (a
// copy of many MiB costs more than the read itself). After the bytes come
// at least read_slack more that may be read and written: zero bytes when
// the bytes are the whole file. Only for a file that no one shortens while
// it is mapped (a read past its new end would end the process).
FileMap map_file(const std::string& path, std::uint64_t limit = UINT64_MAX);

// The bytes of a string, or the first bytes of a mapping (a large file
// is not copied); a copy of them is a string. Bytes appended go into the
// mapping's room after its bytes while it has room, else into a string.
class FileBytes {
  public:
    FileBytes() = default;
    FileBytes(const FileBytes& other) : owned_(other.view()) {}
    FileBytes& operator=(const FileBytes& other) {
        if (this != &other) *this = std::string(other.view());
        return *this;
    }
    FileBytes(FileBytes&&) noexcept = default;
    FileBytes& operator=(FileBytes&&) noexcept = default;
    FileBytes& operator=(std::string bytes) {
        mapped_ = {};
        owned_ = std::move(bytes);
        return *this;
    }
    // The first `size` bytes of the mapping (at most its span).
    void take(MappedBytes mapped, std::size_t size) {
        owned_.clear();
        mapped_ = std::move(mapped);
        mapped_size_ = size;
    }
    void append(std::string_view bytes) {
        if (mapped() && mapped_.span() - mapped_size_ >= bytes.size()) {
            std::copy(bytes.begin(), bytes.end(), mapped_.data() + mapped_size_);
            mapped_size_ += bytes.size();
            return;
        }
        if (mapped()) *this = std::string(view());
        owned_.append(bytes);
    }

    char* data() { return mapped() ? mapped_.data() : owned_.data(); }
    const char* data() const { return mapped() ? mapped_.data() : owned_.data(); }
    std::size_t size() const { return mapped() ? mapped_size_ : owned_.size(); }
    bool empty() const { return size() == 0; }
    char& operator[](std::size_t i) { return data()[i]; }
    char operator[](std::size_t i) const { return data()[i]; }
    std::string_view view() const { return {data(), size()}; }
    operator std::string_view() const { return view(); }

  private:
    bool mapped() const { return mapped_.data() != nullptr; }
    std::string owned_;
    MappedBytes mapped_;
    std::size_t mapped_size_ = 0;
};

struct FileLoad {
    ReadStep failed = ReadStep::ok;
    int error = 0;
    FileBytes bytes;  // the whole file
    std::uint64_t length = 0;
};

// How load_file takes a large file: mapped (for a file that no one
// shortens while it is read: a read past its new end would end the
// process, as the filter's own message and name files are), or read into
// memory of its own (a file that may be rewritten in place meanwhile, as
// one that an administrator edits).
enum class LargeFile { mapped, read };

// The whole file, read as read_file reads it when it is shorter than
// `large_from` bytes; a longer one is mapped as map_file maps it, or read
// into memory that is offered huge pages (a few page faults instead of
// one for every 4 KiB). The same steps, failures and bytes either way.
FileLoad load_file(const std::string& path, std::uint64_t large_from, LargeFile large);

// read_file in two steps, for a caller that looks at the file's status
// before it reads: the open (and the status, taken at once), then the read.
struct OpenedFile {
    Fd fd;
    struct stat status {};
    ReadStep failed = ReadStep::ok;  // open or size, as read_file reports them
    int error = 0;
};
OpenedFile open_file(const std::string& path);
FileRead read_opened(const OpenedFile& opened, std::uint64_t limit = UINT64_MAX);
// Whether read_file would grant a buffer of this size (not one larger than
// the machine's memory).
bool buffer_may_be_had(std::uint64_t bytes);
bool found_after_open(const OpenedFile& opened, const std::string& path);
// Memory for a large array: a block of 2 MiB or more is mapped on its own
// and offered to the kernel for huge pages (a million entries then cost a
// few page faults, not thousands); a smaller one comes from the heap.
// allocate_block gives nullptr when there is no memory.
void* allocate_block(std::size_t bytes);
void free_block(void* block, std::size_t bytes);

template <typename T>
struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <typename U>
    BlockAllocator(const BlockAllocator<U>&) {}
    T* allocate(std::size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* block = allocate_block(count * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t count) { free_block(block, count * sizeof(T)); }
    template <typename U>
    bool operator==(const BlockAllocator<U>&) const {
        return true;
    }
};

// Whether the file that `read` tried exists, as stat() would say: an open
// that failed for want of the file says so itself, and only another failure
// needs stat(). Lets a caller that looks in several places read each
// candidate at once instead of looking before it reads.
bool found_after_read(const FileRead& read, const std::string& path);

enum class FillStep { none, open, size };
struct FileFill {
    FillStep failed = FillStep::none;  // open: nothing was done
    int error = 0;                     // errno of the failed step
};
// Opens the file for reading and writing, creating it (mode 0666 before
// the umask), and writes `text` into it when it is empty. A failed write
// is not reported: the file is read afterwards for what it holds.
FileFill fill_when_empty(const std::string& path, std::string_view text);

// `text` with every LF turned into CR LF.
std::string to_text_mode(std::string_view text);

// Append `text` in text mode; returns false when the file cannot be opened.
bool append_text(const std::string& path, std::string_view text);
// Append raw bytes; returns false when the file cannot be opened.
bool append_bytes(const std::string& path, std::string_view bytes);
// Opens for appending, creating the file with read and write permission;
// an invalid Fd when it cannot be opened.
Fd open_for_append(const std::string& path);
// Whether two open descriptors refer to one file.
bool same_file(int a, int b);

// Byte copy of `source` onto `target`, replacing it; failures are ignored.
void copy_file(const std::string& source, const std::string& target);
// unlink; failures are ignored.
void delete_file(const std::string& path);

bool file_exists(const std::string& path);    // stat() succeeds
bool file_readable(const std::string& path);  // access(R_OK) succeeds

std::string current_directory();  // getcwd(), no trailing '/'
std::string program_directory();  // directory of /proc/self/exe, with '/'

std::time_t now();
// The 25-character asctime form of localtime(t), LF included.
std::string time_text(std::time_t t);

void print_stdout(std::string_view text);

}  // namespace vorlix::platform
