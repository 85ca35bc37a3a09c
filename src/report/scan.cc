#include "report/scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "report/log_source.h"

namespace vorlix::report {

namespace {

constexpr std::size_t part_size = 32u << 20;  // below this a log is read as a stream
constexpr unsigned most_threads = 8;

struct Mapping {
    const char* bytes = nullptr;
    std::size_t size = 0;
    ~Mapping() {
        if (bytes != nullptr) ::munmap(const_cast<char*>(bytes), size);
    }
};

std::string_view line_at(std::string_view text, std::size_t at) {
    const void* end = std::memchr(text.data() + at, '\n', text.size() - at);
    std::size_t stop = end == nullptr
                           ? text.size()
                           : static_cast<std::size_t>(static_cast<const char*>(end) - text.data());
    std::string_view line = text.substr(at, stop - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The start of the first line at or after `from` that is a run's
// timestamp; the end of the text when there is none.
std::size_t block_start_after(std::string_view text, std::size_t from) {
    std::size_t at = from;
    if (at > 0 && text[at - 1] != '\n') {
        const void* end = std::memchr(text.data() + at, '\n', text.size() - at);
        if (end == nullptr) return text.size();
        at = static_cast<std::size_t>(static_cast<const char*>(end) - text.data()) + 1;
    }
    while (at < text.size()) {
        if (run_time_key(line_at(text, at)) != 0) return at;
        const void* end = std::memchr(text.data() + at, '\n', text.size() - at);
        if (end == nullptr) return text.size();
        at = static_cast<std::size_t>(static_cast<const char*>(end) - text.data()) + 1;
    }
    return text.size();
}

// The lines of one part; a last line without its end is cut (a write cut
// short), and counted when it ends the file.
void parse_part(std::string_view part, bool ends_file, LogParser& parser, Tally& tally) {
    const char* at = part.data();
    const char* end = part.data() + part.size();
    while (at < end) {
        const char* stop = static_cast<const char*>(std::memchr(at, '\n', end - at));
        if (stop == nullptr) {
            if (ends_file) ++tally.cut_lines;
            break;
        }
        std::size_t length = static_cast<std::size_t>(stop - at);
        if (length > 0 && at[length - 1] == '\r') --length;
        parser.line(std::string_view(at, length));
        at = stop + 1;
    }
    parser.end_of_file();
}

std::string scan_stream(const std::string& path, const Period& period, Tally& tally,
                        TimeKey& last_time) {
    LogParser parser(tally, period, last_time);
    LineSplitter lines([&parser](std::string_view line) { parser.line(line); });
    std::string failure = read_log(path, [&lines](std::string_view bytes) { lines.feed(bytes); });
    if (lines.finish()) ++tally.cut_lines;
    parser.end_of_file();
    last_time = parser.last_time();
    return failure;
}

}  // namespace

std::string scan_log(const std::string& path, const Period& period, Tally& tally,
                     TimeKey& last_time) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    struct stat status {};
    Mapping map;
    bool mapped = false;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::size_t>(status.st_size) >= 2 * part_size) {
        map.size = static_cast<std::size_t>(status.st_size);
        void* bytes = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (bytes != MAP_FAILED) {
            map.bytes = static_cast<const char*>(bytes);
            ::madvise(bytes, map.size, MADV_SEQUENTIAL | MADV_WILLNEED);
            mapped = std::memcmp(map.bytes, "\x1f\x8b", 2) != 0;
        }
    }
    ::close(fd);
    if (!mapped) return scan_stream(path, period, tally, last_time);

    std::string_view text(map.bytes, map.size);
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, most_threads);
    std::size_t parts = std::min<std::size_t>(threads, map.size / part_size);
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 1; i < parts; ++i)
        starts.push_back(std::max(starts.back(), block_start_after(text, map.size / parts * i)));
    starts.push_back(map.size);

    std::vector<Tally> tallies(parts);
    std::vector<TimeKey> times(parts, 0);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < parts; ++i)
        workers.emplace_back([&, i] {
            LogParser parser(tallies[i], period, i == 0 ? last_time : 0);
            parse_part(text.substr(starts[i], starts[i + 1] - starts[i]), i + 1 == parts, parser,
                       tallies[i]);
            times[i] = parser.last_time();
        });
    for (std::thread& worker : workers) worker.join();
    for (std::size_t i = 0; i < parts; ++i) {
        tally.merge(tallies[i]);
        if (times[i] != 0) last_time = times[i];
    }
    return {};
}

}  // namespace vorlix::report
