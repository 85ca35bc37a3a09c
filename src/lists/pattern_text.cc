#include "lists/pattern_text.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace vorlix {

namespace {

// Below this length a plain search is as fast as a look at the index.
constexpr std::size_t index_threshold = 256;
// From this length on a text is long for the pair table.
constexpr std::size_t long_text = std::size_t{64} * 1024;
// The index holds runs of this many bytes.
constexpr std::size_t run_length = 3;

unsigned char folded(char c) {
    return static_cast<unsigned char>(fold_ascii(c));
}

bool equal_exact(std::string_view a, std::string_view b) {
    return a == b;
}

}  // namespace

PatternText::PatternText(std::string_view text, Index index, std::size_t searches) : text_(text) {
    nul_length_ = std::min(text.find('\0'), text.size());
    bool wanted =
        index == Index::always || (index == Index::automatic && text.size() >= index_threshold &&
                                   searches >= searches_worth_an_index);
    if (wanted && text.size() < std::numeric_limits<std::uint32_t>::max()) build_index();
    // A long text pays for its table only with as many searches as for an
    // index: a plain search of it is cheaper per byte than the table.
    const std::size_t table_searches =
        text.size() < long_text ? searches_worth_a_pair_table : searches_worth_an_index;
    if (index == Index::always || searches >= table_searches) build_pair_table();
}

void PatternText::build_pair_table() {
    pairs_.assign(std::size_t{1} << (16 - 6), 0);
    singles_.assign(std::size_t{1} << (8 - 6), 0);
    unsigned previous = 0;
    for (std::size_t i = 0; i < text_.size(); ++i) {
        const unsigned byte = folded(text_[i]);
        singles_[byte >> 6] |= std::uint64_t{1} << (byte & 63);
        const unsigned pair = (previous << 8) | byte;
        if (i > 0) pairs_[pair >> 6] |= std::uint64_t{1} << (pair & 63);
        previous = byte;
    }
}

// A hash of the three bytes, letters folded, into key_bits_ bits.
std::size_t PatternText::key_at(const char* bytes) const {
    std::uint32_t run = (std::uint32_t{folded(bytes[0])} << 16) |
                        (std::uint32_t{folded(bytes[1])} << 8) | folded(bytes[2]);
    return (run * 0x9E3779B1u) >> (32 - key_bits_);
}

void PatternText::build_index() {
    const std::size_t length = text_.size();
    if (length < run_length) return;
    const std::size_t runs = length - run_length + 1;
    key_bits_ = std::clamp(static_cast<unsigned>(std::bit_width(length)) + 1, 8u, 20u);
    // Counting sort: count each key, turn the counts into starts, then
    // place every position in text order, so that each bucket ascends.
    runs_.start.assign((std::size_t{1} << key_bits_) + 1, 0);
    for (std::size_t i = 0; i < runs; ++i) ++runs_.start[key_at(text_.data() + i) + 1];
    for (std::size_t k = 1; k < runs_.start.size(); ++k) runs_.start[k] += runs_.start[k - 1];
    runs_.places.resize(runs);
    std::vector<std::uint32_t> next(runs_.start.begin(), runs_.start.end() - 1);
    for (std::size_t i = 0; i < runs; ++i)
        runs_.places[next[key_at(text_.data() + i)]++] = static_cast<std::uint32_t>(i);
    indexed_ = true;
}

std::size_t PatternText::find_indexed(std::string_view needle, std::size_t from, std::size_t end,
                                      bool exact) const {
    const std::size_t n = needle.size();
    // The needle's run of three with the fewest places in the text; a
    // match of the needle at p has that run at p + offset.
    std::size_t offset = 0;
    std::size_t key = key_at(needle.data());
    std::uint32_t fewest = runs_.start[key + 1] - runs_.start[key];
    for (std::size_t j = 1; fewest > 0 && j + run_length <= n; ++j) {
        std::size_t k = key_at(needle.data() + j);
        std::uint32_t count = runs_.start[k + 1] - runs_.start[k];
        if (count < fewest) key = k, offset = j, fewest = count;
    }
    if (fewest == 0) return not_found;
    auto first = runs_.places.begin() + runs_.start[key];
    auto last = runs_.places.begin() + runs_.start[key + 1];
    for (auto it = std::lower_bound(first, last, from + offset); it != last; ++it) {
        std::size_t p = *it - offset;
        if (p + n > end) break;
        std::string_view here = text_.substr(p, n);
        if (exact ? equal_exact(here, needle) : equal_nocase(here, needle)) return p;
    }
    return not_found;
}

std::size_t PatternText::find_exact(std::string_view needle, std::size_t from,
                                    std::size_t end) const {
    end = std::min(end, text_.size());
    if (needle.empty() || from > end || end - from < needle.size()) return not_found;
    if (indexed_ && needle.size() >= run_length) return find_indexed(needle, from, end, true);
    std::size_t p = vorlix::find_exact(text_.substr(from, end - from), needle);
    return p == not_found ? not_found : from + p;
}

std::size_t PatternText::find_nocase(std::string_view needle, std::size_t from,
                                     std::size_t end) const {
    end = std::min(end, text_.size());
    if (needle.empty() || from > end || end - from < needle.size()) return not_found;
    if (indexed_ && needle.size() >= run_length) return find_indexed(needle, from, end, false);
    std::size_t p = vorlix::find_nocase(text_.substr(from, end - from), needle);
    return p == not_found ? not_found : from + p;
}

const std::vector<PatternText::AtSign>& PatternText::at_signs() const {
    if (at_signs_) return *at_signs_;
    std::vector<AtSign>& signs = at_signs_.emplace();
    // The nearest stop after an "@" is also the nearest after every "@"
    // before it, so each stretch of the text is looked through once.
    std::size_t stop = 0;
    for (std::size_t at = text_.find('@'); at != not_found; at = text_.find('@', at + 1)) {
        if (signs.empty() || (stop != not_found && stop < at)) {
            stop = not_found;
            for (std::size_t i = at + 1; i < text_.size(); ++i)
                if (text_[i] == ' ' || text_[i] == '\r' || text_[i] == '"') {
                    stop = i;
                    break;
                }
        }
        signs.push_back({at, stop});
    }
    return signs;
}

const std::vector<PatternText::WebAddress>& PatternText::web_addresses() const {
    if (web_addresses_) return *web_addresses_;
    std::vector<WebAddress>& addresses = web_addresses_.emplace();
    // A host ends at the latest at the "/" of the next "http://", so these
    // searches together read the text about once.
    constexpr std::string_view prefix = "http://";
    for (std::size_t from = 0; from < text_.size();) {
        std::size_t found = vorlix::find_nocase(text_.substr(from), prefix);
        if (found == not_found) break;
        const std::size_t start = from + found;
        const std::size_t host_start = start + prefix.size();
        const std::size_t host_end = text_.find_first_of(" \r/", host_start);
        std::size_t last_dot = not_found;
        if (host_end != not_found) {
            std::size_t dot = text_.substr(host_start, host_end - host_start).rfind('.');
            if (dot != std::string_view::npos) last_dot = host_start + dot;
        }
        addresses.push_back({start, host_end, last_dot});
        from = start + prefix.size();
    }
    return addresses;
}

// Every line but the last ends with a line end byte, and a line searches
// the text about once or twice: the index pays only for a list of more
// than a few dozen lines. Counted only as far as that decides.
std::size_t searches_of_list(std::string_view list) {
    std::size_t line_ends = 0;
    for (char c : list) {
        if (c == '\r' || c == '\n') ++line_ends;
        if (line_ends >= PatternText::searches_worth_an_index) break;
    }
    return 2 * (line_ends + 1);
}

}  // namespace vorlix
