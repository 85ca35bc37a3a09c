#include "report/scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "core/find.h"
#include "report/log_source.h"

namespace vorlix::report {

namespace {

constexpr std::size_t stream_below = 64u << 20;  // a smaller log is read as a stream
constexpr std::size_t chunk_size = 8u << 20;     // the least
constexpr std::size_t chunks_per_thread = 4;
// The least for a thread: each builds tables of all the texts it meets,
// which for a log of many senders costs it some milliseconds however
// little of the log it reads.
constexpr std::size_t bytes_per_thread = 32u << 20;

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
// The line ends are marked 64 bytes at a time: a call of memchr for each
// line of some 30 bytes costs more than the line's parsing.
void parse_part(std::string_view part, bool ends_file, LogParser& parser, Tally& tally) {
    ByteScan line_ends(part, '\n');
    for (std::size_t at = 0; at < part.size();) {
        std::size_t stop = line_ends.first_from(at);
        if (stop == not_found) {
            if (ends_file) ++tally.cut_lines;
            break;
        }
        std::size_t length = stop - at;
        if (length > 0 && part[stop - 1] == '\r') --length;
        parser.line(part.substr(at, length));
        at = stop + 1;
    }
    parser.end_of_file();
}

// Lets go of the pages of a parsed chunk on the thread that parsed it:
// left to the unmapping at the end, the pages of a large log are let go
// of one after another on one thread. Nothing of a chunk is read once its
// counts are in (a page read again would come back from the file); the
// pages that it shares with the chunks beside it stay.
void let_go(std::string_view part) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(part.data()) + page - 1) / page * page;
    std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(part.data()) + part.size()) / page * page;
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

// Where the chunks begin, at block starts: some for each thread, so that
// a thread slowed by the machine's other work does not hold up the rest.
// A log with few timestamps (`Log` off writes none) has fewer chunks, and
// is searched for them once.
std::vector<std::size_t> chunk_starts(std::string_view text) {
    std::size_t threads = std::max(std::thread::hardware_concurrency(), 1u);
    std::size_t chunks =
        std::clamp<std::size_t>(text.size() / chunk_size, 1, chunks_per_thread * threads);
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 1; i < chunks; ++i) {
        std::size_t at = block_start_after(text, std::max(starts.back(), text.size() / chunks * i));
        if (at == text.size()) break;
        if (at > starts.back()) starts.push_back(at);
    }
    starts.push_back(text.size());
    return starts;
}

// Worker `i`, its own chunks parsed, adds in the tallies of other workers
// in a tree (worker 0 takes 1, 2 and 3 (which has taken 3), 4 ...): the
// additions run on several threads at once and end soon after the last
// chunk.
void add_later_tallies(std::vector<Tally>& tallies, std::vector<std::atomic<bool>>& done,
                       std::size_t i) {
    for (std::size_t step = 1; i % (2 * step) == 0 && i + step < tallies.size(); step *= 2) {
        done[i + step].wait(false);
        tallies[i].merge(std::move(tallies[i + step]));
    }
    done[i] = true;
    done[i].notify_one();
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
        static_cast<std::size_t>(status.st_size) >= stream_below) {
        map.size = static_cast<std::size_t>(status.st_size);
        void* bytes = ::mmap(nullptr, map.size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (bytes != MAP_FAILED) {
            map.bytes = static_cast<const char*>(bytes);
            ::madvise(bytes, map.size, MADV_WILLNEED);
            mapped = std::memcmp(map.bytes, "\x1f\x8b", 2) != 0;
        }
    }
    ::close(fd);
    if (!mapped) return scan_stream(path, period, tally, last_time);

    std::string_view text(map.bytes, map.size);
    std::vector<std::size_t> starts = chunk_starts(text);
    std::size_t chunks = starts.size() - 1;
    std::size_t processors = std::max(std::thread::hardware_concurrency(), 1u);
    std::size_t workers =
        std::min(std::clamp<std::size_t>(map.size / bytes_per_thread, 1, processors), chunks);
    std::vector<Tally> tallies(workers);
    std::vector<TimeKey> times(chunks, 0);
    std::vector<std::atomic<bool>> done(workers);
    std::atomic<std::size_t> next_chunk{0};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers; ++i)
        threads.emplace_back([&, i] {
            // The first chunk taken is chunk 0 for the worker that takes it,
            // which so carries the time of the file before.
            std::size_t chunk = next_chunk++;
            LogParser parser(tallies[i], period, chunk == 0 ? last_time : 0,
                             Lines::until_end_of_file);
            for (; chunk < chunks; chunk = next_chunk++) {
                std::string_view part =
                    text.substr(starts[chunk], starts[chunk + 1] - starts[chunk]);
                parse_part(part, starts[chunk + 1] == text.size(), parser, tallies[i]);
                times[chunk] = parser.last_time();
                let_go(part);
            }
            add_later_tallies(tallies, done, i);
        });
    for (std::thread& thread : threads) thread.join();
    tally.merge(std::move(tallies[0]));
    for (TimeKey time : times)
        if (time != 0) last_time = time;
    return {};
}

}  // namespace vorlix::report
