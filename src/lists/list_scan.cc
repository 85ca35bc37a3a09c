#include "lists/list_scan.h"

#include <atomic>

#include "lists/address_match.h"
#include "lists/list_cache.h"
#include "lists/list_index.h"
#include "lists/list_survey.h"
#include "lists/pattern_match.h"
#include "platform/mapped_file.h"

namespace vorlix {

namespace {

// Whether the index of a pattern list of `lines` lines pays for a text of
// `text_size` bytes: a few lookups per byte of the text, against a quick
// look per line.
bool index_pays(const RunContext& context, std::size_t text_size, std::uint32_t lines) {
    if (context.list_cache != nullptr && context.list_cache->reach().look_up_every_text)
        return true;
    return text_size <= lines / 4;
}

// The list file as the index reads it: its text when it was read, the
// file otherwise.
ListSource list_source(const ListFile& file) {
    if (file.text_read) return {file.bytes, -1, file.bytes.size(), file.chunk_bytes};
    return {{},
            file.opened.fd.get(),
            static_cast<std::uint64_t>(file.opened.status.st_size),
            file.chunk_bytes};
}

}  // namespace

ListScan ListScan::of_address_list(const RunContext& context, ListFile& file,
                                   std::string_view sender) {
    ListScan scan(file);
    scan.sender_ = sender;
    if (!file.prepared && !file.long_list) return scan;
    std::optional<std::vector<IndexedLine>> named;
    if (file.prepared) {
        const ListIndex& index = file.prepared->index();
        named = index.address_lines(sender, list_source(file));
        if (!named) forget_prepared_list(context, ListKind::address);
        scan.line_count_ = index.line_count();
    }
    if (named && scan.take_named(*named)) return scan;
    if (file.long_list &&
        scan.take_surveyed([sender](std::string_view line, const LineFacts& facts) {
            return address_line_misses(sender, line, facts);
        }))
        return scan;
    scan.read_text(context, ListKind::address);
    return scan;
}

ListScan ListScan::of_pattern_list(const RunContext& context, ListKind kind, ListFile& file,
                                   std::string_view text) {
    ListScan scan(file);
    if (!file.prepared && !file.long_list) return scan;
    std::optional<std::vector<IndexedLine>> named;
    if (file.prepared) {
        const ListIndex& index = file.prepared->index();
        if (index_pays(context, text.size(), index.line_count())) {
            named = index.pattern_lines(text, list_source(file));
            if (!named) forget_prepared_list(context, kind);
        }
        scan.line_count_ = index.line_count();
    }
    if (named && scan.take_named(*named)) return scan;
    if (file.long_list) {
        // The quick look of the text as the stage's own text makes it:
        // with the table of its byte pairs.
        const PatternText quick(text, PatternText::Index::never);
        if (scan.take_surveyed([&quick](std::string_view line, const LineFacts& facts) {
                return pattern_line_misses(quick, line, facts);
            }))
            return scan;
    }
    scan.read_text(context, kind);
    return scan;
}

namespace {

// The lines that one chunk of a long list gives a scan.
struct SurveyedChunk {
    std::vector<ListLine> lines;  // numbered in the chunk, from 0
    std::string bytes;            // each line followed by a NUL
    std::uint32_t count = 0;      // the chunk's lines
    bool divided = false;
    bool too_many = false;  // the lines taken came to more than the list
};

}  // namespace

bool ListScan::take_surveyed(
    const std::function<bool(std::string_view, const LineFacts&)>& misses) {
    if (file_->text_read || !file_->opened.fd.valid()) return false;
    const ListSource source = list_source(*file_);
    const std::optional<ListChunks> chunks = cut_list(source);
    if (!chunks) return false;
    std::vector<SurveyedChunk> found(chunks->count());
    const std::size_t workers = survey_threads(*chunks);
    std::vector<PieceReader> readers(workers, PieceReader(source));
    // The lines taken are held apart from the list; when they come to more
    // than the list itself (most lines of the list need the full scan),
    // the list is read whole and scanned as text instead, which holds no
    // more than the list.
    std::atomic<std::uint64_t> held{0};
    run_tasks(found.size(), workers, [&](std::size_t k, std::size_t worker) {
        // Gathered apart and moved at the end: the chunks' results lie
        // side by side, and the threads would wait for each other's
        // caches at every line.
        SurveyedChunk out;
        std::uint32_t count = 0;
        out.divided =
            walk_chunk(*chunks, k, readers[worker],
                       [&](std::string_view bytes, std::uint64_t, const LineFacts& facts,
                           std::uint32_t index) {
                           count = index + 1;
                           if (out.too_many || misses(bytes, facts)) return;
                           if (held.fetch_add(bytes.size() + 1 + sizeof(ListLine)) > source.size) {
                               out.too_many = true;
                               return;
                           }
                           ListLine line;
                           line.start = out.bytes.size();
                           line.length = bytes.size();
                           line.number = static_cast<std::int32_t>(index);
                           out.lines.push_back(line);
                           out.bytes.append(bytes);
                           out.bytes.push_back('\0');
                       });
        out.count = count;
        found[k] = std::move(out);
    });
    std::size_t lines = 0;
    std::size_t bytes = 0;
    for (const SurveyedChunk& chunk : found) {
        if (!chunk.divided || chunk.too_many) return false;
        lines += chunk.lines.size();
        bytes += chunk.bytes.size();
    }
    named_.clear();
    named_.reserve(lines);
    named_bytes_.clear();
    named_bytes_.reserve(bytes);
    // Numbers wrap as the count of split_list_line does.
    std::uint32_t before = 0;
    for (const SurveyedChunk& chunk : found) {
        for (ListLine line : chunk.lines) {
            line.start += named_bytes_.size();
            line.number =
                static_cast<std::int32_t>(before + static_cast<std::uint32_t>(line.number) + 1u);
            named_.push_back(line);
        }
        named_bytes_ += chunk.bytes;
        before += chunk.count;
    }
    line_count_ = before;
    next_ = 0;
    last_number_ = 0;
    indexed_ = true;
    return true;
}

bool ListScan::take_named(const std::vector<IndexedLine>& named) {
    std::size_t total = 0;
    for (const IndexedLine& line : named) total += line.length + 1;
    named_bytes_.assign(total, '\0');
    named_.clear();
    named_.reserve(named.size());
    std::size_t at = 0;
    for (const IndexedLine& line : named) {
        char* out = named_bytes_.data() + at;
        if (file_->text_read) {
            if (std::uint64_t{line.start} + line.length > file_->bytes.size()) return false;
            file_->bytes.copy(out, line.length, line.start);
        } else if (!platform::read_part(file_->opened.fd.get(), line.start, line.length, out)) {
            return false;
        }
        ListLine taken;
        taken.start = at;
        taken.length = line.length;
        taken.number = static_cast<std::int32_t>(line.number);
        named_.push_back(taken);
        at += line.length + 1;
    }
    indexed_ = true;
    return true;
}

void ListScan::read_text(const RunContext& context, ListKind kind) {
    indexed_ = false;
    named_bytes_.clear();
    named_.clear();
    read_list_text(context, kind, *file_);
}

bool ListScan::next_named(ListLine& line, bool& passed_over) {
    if (next_ == named_.size()) {
        passed_over = last_number_ != line_count_;
        last_number_ = line_count_;
        return false;
    }
    line = named_[next_++];
    const auto number = static_cast<std::uint32_t>(line.number);
    passed_over = number != last_number_ + 1;
    last_number_ = number;
    return true;
}

bool ListScan::next_address_line(ListLine& line, bool& passed_over) {
    if (indexed_) return next_named(line, passed_over);
    return vorlix::next_address_line(file_->bytes, cursor_, line, sender_, passed_over);
}

bool ListScan::next_pattern_line(const PatternText& text, ListLine& line) {
    bool passed_over = false;
    if (indexed_) return next_named(line, passed_over);
    return vorlix::next_pattern_line(text, file_->bytes, cursor_, line);
}

std::size_t ListScan::searches() const {
    if (indexed_) return 2 * (named_.size() + 1);
    return searches_of_list(file_->bytes);
}

std::int32_t ListScan::taken() const {
    return indexed_ ? static_cast<std::int32_t>(last_number_) : cursor_.number;
}

bool ListScan::lines_left() const {
    return indexed_ ? last_number_ < line_count_ : cursor_.position < file_->bytes.size();
}

}  // namespace vorlix
