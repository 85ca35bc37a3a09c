/*
 * Lists a log's files from oldest to newest, reads one file through a sink and cuts the bytes into
 * lines. A file's format is decided by its first two bytes, which are then handed on to the plain
 * or gzip reader, since the descriptor already stands past them. Both readers reuse their buffers,
 * so a piece is valid only during the sink call. The splitter carries an unfinished line from one
 * piece to the next, so it must be fed in file order and finished once per file.
 */
#include "report/log_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace vorlix::report {

namespace {

constexpr std::size_t piece_size = 1 << 20;

// False also when stat fails, so a path that does not exist is taken as the name of a log, whose
// rotated copies may still be there.
bool is_directory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// How old a rotated copy is, from the part of its name after the log's:
// ".N" and ".N.gz" by N; "-DATE" and "-DATE.gz" by the date (older dates
// are older copies). Nothing for a name that is no rotated copy.
struct Age {
    // Tells ".N" from "-DATE", whose digits sort in opposite directions.
    bool numbered = false;
    std::string order;  // N with leading zeros, or the date
};

// Takes the name's end after the log's name: "-20261231.gz" loses ".gz", then its sign, and leaves
// "20261231". `age` is set only when the result is true.
bool rotated_age(std::string_view suffix, Age& age) {
    if (suffix.size() > 3 && suffix.substr(suffix.size() - 3) == ".gz") suffix.remove_suffix(3);
    if (suffix.size() < 2 || (suffix[0] != '.' && suffix[0] != '-')) return false;
    std::string_view rest = suffix.substr(1);
    if (!all_digits(rest)) return false;
    age.numbered = suffix[0] == '.';
    // Padding to 20 digits makes a comparison of texts agree with one of numbers: unpadded, "10"
    // would sort before "2".
    age.order = std::string(20 - std::min<std::size_t>(rest.size(), 20), '0') + std::string(rest);
    return true;
}

struct Rotated {
    Age age;
    std::string path;
};

// Oldest first: numbered copies by falling number, then dated copies by
// rising date (logrotate writes one kind or the other).
bool older(const Rotated& a, const Rotated& b) {
    // Numbered copies come before dated ones, whichever side they stand on, so that the order
    // stays consistent for std::sort.
    if (a.age.numbered != b.age.numbered) return a.age.numbered;
    return a.age.numbered ? a.age.order > b.age.order : a.age.order < b.age.order;
}

// Reads errno, so it must be called straight after the step that failed, before another call can
// change it.
std::string system_error(const std::string& step, const std::string& path) {
    return step + " " + path + ": " + std::strerror(errno);
}

// Closes the descriptor on every way out of its scope; a negative one, from a failed open, is left
// alone. A copy of the object would close the same descriptor a second time.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// `first` holds bytes already taken from the descriptor; they go to the sink before anything else,
// or the log would lose its beginning. An empty file makes no sink call.
std::string read_plain(int fd, const std::string& path, std::string_view first,
                       const ChunkSink& sink) {
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(piece_size);
    if (!first.empty()) sink(first);
    for (;;) {
        ssize_t got = ::read(fd, buffer.get(), piece_size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return system_error("cannot read", path);
        if (got == 0) return {};
        sink(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
    }
}

// Inflates every gzip member of the file (a log compressed in parts is
// one log).
std::string read_gzip(int fd, const std::string& path, std::string_view first,
                      const ChunkSink& sink) {
    std::unique_ptr<unsigned char[]> in = std::make_unique<unsigned char[]>(piece_size);
    std::unique_ptr<unsigned char[]> out = std::make_unique<unsigned char[]>(piece_size);
    z_stream stream{};
    // 15 is zlib's largest window, and the added 32 lets it recognise a gzip or zlib header by
    // itself.
    if (inflateInit2(&stream, 15 + 32) != Z_OK) return "cannot inflate " + path;
    // The two bytes read to recognise the format are part of the gzip header, so they become the
    // first input.
    std::memcpy(in.get(), first.data(), first.size());
    stream.next_in = in.get();
    stream.avail_in = static_cast<uInt>(first.size());
    bool input_done = false;
    std::string error;
    while (error.empty()) {
        // More is read only when the input is used up: a full output buffer can stop inflate with
        // input left, which the next round must go on with and not overwrite.
        if (stream.avail_in == 0 && !input_done) {
            ssize_t got = ::read(fd, in.get(), piece_size);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = system_error("cannot read", path);
                break;
            }
            input_done = got == 0;
            stream.next_in = in.get();
            stream.avail_in = static_cast<uInt>(got);
        }
        if (stream.avail_in == 0 && input_done) break;
        stream.next_out = out.get();
        stream.avail_out = static_cast<uInt>(piece_size);
        int status = inflate(&stream, Z_NO_FLUSH);
        std::size_t produced = piece_size - stream.avail_out;
        // Hands on the output before the status is looked at, so that bytes inflated ahead of an
        // error still reach the sink.
        if (produced > 0) sink(std::string_view(reinterpret_cast<char*>(out.get()), produced));
        if (status == Z_STREAM_END) {
            // The reset readies the stream for another member but keeps next_in and avail_in, so a
            // member that begins in the middle of this input piece is read from there.
            if (inflateReset(&stream) != Z_OK) error = "cannot inflate " + path;
        } else if (status == Z_BUF_ERROR && input_done) {
            error = "gzip data cut short in " + path;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            // Z_BUF_ERROR is not corruption: it says only that inflate could make no progress with
            // the buffers it had.
            error = "corrupt gzip data in " + path;
        }
    }
    inflateEnd(&stream);
    return error;
}

}  // namespace

std::vector<std::string> log_files(const std::string& operand, std::string& error) {
    std::string log = is_directory(operand) ? operand + "/vorlix.log" : operand;
    std::size_t slash = log.rfind('/');
    // Keeps the trailing slash, so that a log directly under "/" still yields "/" and not an empty
    // directory name.
    std::string directory = slash == std::string::npos ? "." : log.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? log : log.substr(slash + 1);
    std::vector<Rotated> rotated;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            std::string_view entry_name = entry->d_name;
            // The name must be longer than the log's, which keeps the live log itself out of the
            // rotated copies.
            if (entry_name.size() <= name.size() || entry_name.substr(0, name.size()) != name)
                continue;
            Rotated copy;
            if (!rotated_age(entry_name.substr(name.size()), copy.age)) continue;
            // "." serves only to open the directory. Put before the name, it would turn
            // "vorlix.log.1" into "..vorlix.log.1"-like nonsense, so a bare operand gives bare
            // names.
            copy.path = (slash == std::string::npos ? "" : directory) + std::string(entry_name);
            rotated.push_back(std::move(copy));
        }
        ::closedir(dir);
    }
    // readdir promises no order, so the age order comes from this sort alone.
    std::sort(rotated.begin(), rotated.end(), older);
    std::vector<std::string> files;
    for (Rotated& copy : rotated) files.push_back(std::move(copy.path));
    // The live log is the newest and goes last. When it cannot be read but copies were found,
    // these are returned without an error.
    if (::access(log.c_str(), R_OK) == 0)
        files.push_back(log);
    else if (files.empty())
        error = system_error("cannot read", log);
    return files;
}

std::string read_log(const std::string& path, const ChunkSink& sink) {
    FdCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return system_error("cannot open", path);
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    char head[2];
    std::size_t have = 0;
    // A read may give fewer bytes than asked for, so it is repeated until both are there or the
    // file ends. A file of one byte is thus read as plain.
    while (have < sizeof head) {
        ssize_t got = ::read(file.fd, head + have, sizeof head - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return system_error("cannot read", path);
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    std::string_view first(head, have);
    if (first == "\x1f\x8b") return read_gzip(file.fd, path, first, sink);
    return read_plain(file.fd, path, first, sink);
}

// Fed "ab" and then "c\r\nd", it hands on "abc" and keeps "d". Empty lines are handed on too.
void LineSplitter::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const void* found = std::memchr(bytes.data(), '\n', bytes.size());
        if (found == nullptr) {
            partial_.append(bytes);
            return;
        }
        std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
        std::string_view line = bytes.substr(0, end);
        if (!partial_.empty()) {
            partial_.append(line);
            line = partial_;
        }
        // Done after the pieces are joined, because the CR may end one piece and its LF begin the
        // next.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line_(line);
        // Cleared only after the call, since `line` may be a view of this very text.
        partial_.clear();
        bytes.remove_prefix(end + 1);
    }
}

bool LineSplitter::finish() {
    bool cut = !partial_.empty();
    // Leaves nothing behind that could be joined to the first line of a later file.
    partial_.clear();
    return cut;
}

}  // namespace vorlix::report
