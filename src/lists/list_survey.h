// NAME
//   list_survey - a long list divided into lines on several threads
// SYNOPSIS
//   ListSource, ListChunks, cut_list(source), PieceReader, walk_chunk(chunks, k,
//   reader, visit), survey_threads(chunks), run_tasks(count,
//   workers, task)
// DESCRIPTION
//   A list of many megabytes is divided into lines, exactly as
//   split_list_line divides it, in chunks that several threads walk at
//   once. cut_list finds the file's last CR (which decides whether a line
//   ends at a CR or at an LF) and cuts the list at the first line start at
//   or after each multiple of `survey_chunk_bytes`: the chunks depend on
//   the list alone, never on the threads. walk_chunk reads its chunk a
//   piece at a time (from memory, or with pread into a buffer of 128 KiB
//   that it keeps, as a plain read of the file does), and
//   hands each line to its visitor with its place in the file, its facts
//   (as find_line_end notes them) and its index in the chunk; the lines
//   of the chunks in turn are the lines of the list. The bytes handed
//   over are the line without its line end, valid until the next line.
//   run_tasks runs tasks on up to `workers` threads, the calling one
//   among them; a thread that cannot be started leaves its share to the
//   others.
// DIAGNOSTICS
//   cut_list gives none, and walk_chunk false, when the file cannot be
//   read as its status said (a read failed or came short, or the lines
//   no longer end where the list was cut): the file changed meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "lists/list_file.h"

namespace vorlix {

// The bytes of a list file: in memory, or read from the open file.
struct ListSource {
    std::string_view bytes;  // the whole file, when it is in memory
    int fd = -1;             // otherwise the file
    std::uint64_t size = 0;
    std::uint64_t chunk_bytes = survey_chunk_bytes;  // it is cut about this often
};

struct ListChunks {
    std::uint64_t last_cr = std::string_view::npos;  // of the file
    // The first line of each chunk; chunk k ends where chunk k + 1 starts,
    // the last at the size of the file.
    std::vector<std::uint64_t> starts;
    std::uint64_t size = 0;

    std::size_t count() const { return starts.size(); }
    std::uint64_t end_of(std::size_t k) const {
        return k + 1 < starts.size() ? starts[k + 1] : size;
    }
};

// A window of the file, read a piece at a time.
class PieceReader {
  public:
    // `piece`: the bytes of the first read.
    explicit PieceReader(const ListSource& source, std::size_t piece = std::size_t{128} * 1024)
        : source_(&source), piece_(piece) {}
    // Makes the window start at `at` and reach as far as it can towards
    // `limit`; with `grow`, further than before. False when a read fails.
    bool fill(std::uint64_t at, std::uint64_t limit, bool grow);
    std::string_view window() const { return window_; }
    std::uint64_t base() const { return base_; }

  private:
    const ListSource* source_;
    std::size_t piece_;
    std::vector<char> buffer_;
    std::string_view window_;
    std::uint64_t base_ = 0;
};

std::optional<ListChunks> cut_list(const ListSource& source);

// The threads worth starting for these chunks, the calling one included.
std::size_t survey_threads(const ListChunks& chunks);

// Runs task(k, worker) for every k below `count`, on up to `workers`
// threads; `worker` (below `workers`) names the thread.
void run_tasks(std::size_t count, std::size_t workers,
               const std::function<void(std::size_t, std::size_t)>& task);

// Calls visit(bytes, start, facts, index) for each line of chunk k, in
// order; the index counts the chunk's lines from 0. False when the file
// did not divide as it was cut.
template <typename Visit>
bool walk_chunk(const ListChunks& chunks, std::size_t k, PieceReader& reader, Visit&& visit) {
    const std::uint64_t size = chunks.size;
    const std::uint64_t end = chunks.end_of(k);
    // A CR that ends the chunk's last line is followed by the byte that
    // tells whether an LF belongs to it.
    const std::uint64_t limit = end < size ? end + 1 : size;
    std::uint64_t p = chunks.starts[k];
    if (!reader.fill(p, limit, false)) return false;
    std::uint32_t index = 0;
    ListBlock block;
    LineFacts facts;
    while (p < end) {
        const std::string_view window = reader.window();
        const std::uint64_t base = reader.base();
        const std::size_t from = static_cast<std::size_t>(p - base);
        const bool cr_ends = chunks.last_cr != std::string_view::npos && p <= chunks.last_cr;
        const std::size_t e = find_line_end(window, from, cr_ends, block, facts);
        const bool at_file_end = base + window.size() == size;
        const bool whole =
            e < window.size() ? (!cr_ends || e + 1 < window.size() || at_file_end) : at_file_end;
        if (!whole) {
            if (base + window.size() >= limit) return false;
            if (!reader.fill(p, limit, from == 0)) return false;
            block.start = std::string_view::npos;
            continue;
        }
        visit(window.substr(from, e - from), p, facts, index++);
        if (e == window.size()) {
            p = size;
            break;
        }
        const std::size_t end_length =
            cr_ends && e + 1 < window.size() && window[e + 1] == '\n' ? 2 : 1;
        p = base + e + end_length;
    }
    return p == end;
}

}  // namespace vorlix
