#include "lists/list_survey.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace vorlix {

namespace {

// The pieces read backwards for the last CR.
constexpr std::size_t piece_bytes = std::size_t{128} * 1024;
// The pieces read where the list is cut: a line or two.
constexpr std::size_t cut_piece_bytes = 4096;
// The most threads a survey starts: a long list is an administrator's
// choice, and the runs that divide one whole are the few after it changed.
constexpr std::size_t most_survey_threads = 8;

constexpr std::uint64_t none = std::string_view::npos;

// The file's last CR, read from its end backwards.
std::optional<std::uint64_t> find_last_cr(const ListSource& source, PieceReader& reader) {
    if (source.fd < 0) {
        const void* cr = ::memrchr(source.bytes.data(), '\r', source.bytes.size());
        return cr ? static_cast<std::uint64_t>(static_cast<const char*>(cr) - source.bytes.data())
                  : none;
    }
    for (std::uint64_t end = source.size; end > 0;) {
        const std::uint64_t at = end > piece_bytes ? end - piece_bytes : 0;
        if (!reader.fill(at, end, false) || reader.window().size() != end - at) return std::nullopt;
        const std::string_view window = reader.window();
        if (const void* cr = ::memrchr(window.data(), '\r', window.size()))
            return at + static_cast<std::uint64_t>(static_cast<const char*>(cr) - window.data());
        end = at;
    }
    return none;
}

// The first `byte` at or after `at`, the size of the file when none.
std::optional<std::uint64_t> find_byte(const ListSource& source, PieceReader& reader,
                                       std::uint64_t at, char byte) {
    while (at < source.size) {
        if (!reader.fill(at, source.size, false) || reader.window().empty()) return std::nullopt;
        const std::string_view window = reader.window();
        if (const void* found = std::memchr(window.data(), byte, window.size()))
            return at + static_cast<std::uint64_t>(static_cast<const char*>(found) - window.data());
        at += window.size();
    }
    return source.size;
}

std::optional<char> byte_at(const ListSource& source, PieceReader& reader, std::uint64_t at) {
    if (at >= source.size) return '\0';
    if (!reader.fill(at, at + 1, false) || reader.window().empty()) return std::nullopt;
    return reader.window()[0];
}

// The place after the line end that starts at `end` (a CR or an LF).
std::optional<std::uint64_t> after_line_end(const ListSource& source, PieceReader& reader,
                                            std::uint64_t end, bool cr_ends) {
    if (!cr_ends) return end + 1;
    const std::optional<char> next = byte_at(source, reader, end + 1);
    if (!next) return std::nullopt;
    return end + (end + 1 < source.size && *next == '\n' ? 2 : 1);
}

// The first line start at or after `x` (0 < x < size), the size when none.
// Up to the last CR every CR ends a line (with an LF after it); the lines
// after it end at each LF.
std::optional<std::uint64_t> line_start_from(const ListSource& source, PieceReader& reader,
                                             std::uint64_t last_cr, std::uint64_t x) {
    if (last_cr != none && x <= last_cr) {
        // A CR at x - 2 or x - 1 may end the line before x.
        for (std::uint64_t at = x >= 2 ? x - 2 : 0;;) {
            const std::optional<std::uint64_t> cr = find_byte(source, reader, at, '\r');
            if (!cr || *cr >= source.size) return std::nullopt;
            const std::optional<std::uint64_t> start = after_line_end(source, reader, *cr, true);
            if (!start) return std::nullopt;
            if (*start >= x) return start;
            at = *cr + 1;
        }
    }
    std::uint64_t lf_from = 0;
    if (last_cr != none) {
        const std::optional<std::uint64_t> first = after_line_end(source, reader, last_cr, true);
        if (!first) return std::nullopt;
        if (x <= *first) return first;
        lf_from = *first;
    }
    const std::optional<std::uint64_t> lf =
        find_byte(source, reader, std::max(lf_from, x - 1), '\n');
    if (!lf) return std::nullopt;
    return *lf >= source.size ? source.size : *lf + 1;
}

}  // namespace

bool PieceReader::fill(std::uint64_t at, std::uint64_t limit, bool grow) {
    if (source_->fd < 0) {
        base_ = at;
        window_ = source_->bytes.substr(static_cast<std::size_t>(at),
                                        static_cast<std::size_t>(limit - at));
        return true;
    }
    if (buffer_.empty()) buffer_.resize(piece_);
    if (grow) buffer_.resize(buffer_.size() * 2);
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), limit - at));
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t n =
            ::pread(source_->fd, buffer_.data() + got, wanted - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // a file shorter than its status said
        got += static_cast<std::size_t>(n);
    }
    base_ = at;
    window_ = std::string_view(buffer_.data(), got);
    return true;
}

std::optional<ListChunks> cut_list(const ListSource& source) {
    const std::uint64_t chunk_bytes = std::max<std::uint64_t>(source.chunk_bytes, 1);
    PieceReader reader(source, piece_bytes);
    PieceReader cutter(source, cut_piece_bytes);
    ListChunks chunks;
    chunks.size = source.size;
    const std::optional<std::uint64_t> last_cr = find_last_cr(source, reader);
    if (!last_cr) return std::nullopt;
    chunks.last_cr = *last_cr;
    chunks.starts.push_back(0);
    for (std::uint64_t x = chunk_bytes; x < source.size; x += chunk_bytes) {
        const std::optional<std::uint64_t> start =
            line_start_from(source, cutter, chunks.last_cr, x);
        if (!start) return std::nullopt;
        if (*start<source.size&& * start> chunks.starts.back()) chunks.starts.push_back(*start);
    }
    return chunks;
}

std::size_t survey_threads(const ListChunks& chunks) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::min({chunks.count(), cores, most_survey_threads});
}

void run_tasks(std::size_t count, std::size_t workers,
               const std::function<void(std::size_t, std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    auto work = [&](std::size_t worker) {
        for (std::size_t k; (k = next.fetch_add(1)) < count;) task(k, worker);
    };
    std::vector<std::thread> threads;
    for (std::size_t worker = 1; worker < workers && worker < count; ++worker) {
        try {
            threads.emplace_back(work, worker);
        } catch (const std::system_error&) {
            break;  // the threads started so far, and this one, do it all
        }
    }
    work(0);
    for (std::thread& thread : threads) thread.join();
}

}  // namespace vorlix
