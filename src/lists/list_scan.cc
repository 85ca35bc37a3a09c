#include "lists/list_scan.h"

#include "lists/address_match.h"
#include "lists/list_cache.h"
#include "lists/list_index.h"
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

}  // namespace

ListScan ListScan::of_address_list(const RunContext& context, ListFile& file,
                                   std::string_view sender) {
    ListScan scan(file);
    scan.sender_ = sender;
    if (!file.prepared) return scan;
    const ListIndex& index = file.prepared->index();
    std::optional<std::vector<IndexedLine>> named = index.address_lines(sender);
    if (!named) forget_prepared_list(context, ListKind::address);
    scan.line_count_ = index.line_count();
    if (!named || !scan.take_named(*named)) scan.read_text(context, ListKind::address);
    return scan;
}

ListScan ListScan::of_pattern_list(const RunContext& context, ListKind kind, ListFile& file,
                                   std::string_view text) {
    ListScan scan(file);
    if (!file.prepared) return scan;
    const ListIndex& index = file.prepared->index();
    std::optional<std::vector<IndexedLine>> named;
    if (index_pays(context, text.size(), index.line_count())) {
        named = index.pattern_lines(text);
        if (!named) forget_prepared_list(context, kind);
    }
    scan.line_count_ = index.line_count();
    if (!named || !scan.take_named(*named)) scan.read_text(context, kind);
    return scan;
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
