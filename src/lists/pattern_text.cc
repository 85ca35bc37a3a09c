#include "lists/pattern_text.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace vorlix {

namespace {

// Below this length a plain search is as fast as a look at the index.
constexpr std::size_t index_threshold = 256;

unsigned char folded(char c) {
    return static_cast<unsigned char>(fold_ascii(c));
}

bool equal_exact(std::string_view a, std::string_view b) {
    return a == b;
}

}  // namespace

PatternText::PatternText(std::string_view text, Index index) : text_(text) {
    nul_length_ = std::min(text.find('\0'), text.size());
    bool wanted =
        index == Index::always || (index == Index::automatic && text.size() >= index_threshold);
    if (wanted && text.size() < std::numeric_limits<std::uint32_t>::max()) build_index();
}

std::size_t PatternText::pair_key(char a, char b) const {
    std::uint32_t pair = (std::uint32_t{folded(a)} << 8) | folded(b);
    return (pair * 0x9E3779B1u) >> (32 - pair_bits_);
}

void PatternText::build_index() {
    const std::size_t length = text_.size();
    pair_bits_ = std::clamp(static_cast<unsigned>(std::bit_width(length)), 8u, 16u);
    bytes_.start.assign(257, 0);
    pairs_.start.assign((std::size_t{1} << pair_bits_) + 1, 0);
    // Counting sort: count each key, turn the counts into starts, then
    // place every position in text order, so that each bucket ascends.
    for (std::size_t i = 0; i < length; ++i) {
        ++bytes_.start[folded(text_[i]) + 1];
        if (i + 1 < length) ++pairs_.start[pair_key(text_[i], text_[i + 1]) + 1];
    }
    for (Buckets* buckets : {&bytes_, &pairs_})
        for (std::size_t k = 1; k < buckets->start.size(); ++k)
            buckets->start[k] += buckets->start[k - 1];
    bytes_.places.resize(length);
    pairs_.places.resize(length > 0 ? length - 1 : 0);
    std::vector<std::uint32_t> next_byte(bytes_.start.begin(), bytes_.start.end() - 1);
    std::vector<std::uint32_t> next_pair(pairs_.start.begin(), pairs_.start.end() - 1);
    for (std::size_t i = 0; i < length; ++i) {
        bytes_.places[next_byte[folded(text_[i])]++] = static_cast<std::uint32_t>(i);
        if (i + 1 < length)
            pairs_.places[next_pair[pair_key(text_[i], text_[i + 1])]++] =
                static_cast<std::uint32_t>(i);
    }
    indexed_ = true;
}

std::size_t PatternText::find_indexed(std::string_view needle, std::size_t from, std::size_t end,
                                      bool exact) const {
    const std::size_t n = needle.size();
    const Buckets& buckets = n == 1 ? bytes_ : pairs_;
    // The needle's pair with the fewest places in the text; a match of the
    // needle at p has that pair at p + offset.
    std::size_t offset = 0;
    std::size_t key = n == 1 ? folded(needle[0]) : pair_key(needle[0], needle[1]);
    for (std::size_t j = 1; j + 1 < n; ++j) {
        std::size_t k = pair_key(needle[j], needle[j + 1]);
        if (buckets.start[k + 1] - buckets.start[k] < buckets.start[key + 1] - buckets.start[key])
            key = k, offset = j;
    }
    auto first = buckets.places.begin() + buckets.start[key];
    auto last = buckets.places.begin() + buckets.start[key + 1];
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
    if (indexed_) return find_indexed(needle, from, end, true);
    std::size_t p = vorlix::find_exact(text_.substr(from, end - from), needle);
    return p == not_found ? not_found : from + p;
}

std::size_t PatternText::find_nocase(std::string_view needle, std::size_t from,
                                     std::size_t end) const {
    end = std::min(end, text_.size());
    if (needle.empty() || from > end || end - from < needle.size()) return not_found;
    if (indexed_) return find_indexed(needle, from, end, false);
    std::size_t p = vorlix::find_nocase(text_.substr(from, end - from), needle);
    return p == not_found ? not_found : from + p;
}

std::size_t PatternText::find_any(std::string_view bytes, std::size_t from) const {
    if (from >= text_.size()) return not_found;
    if (!indexed_) return text_.find_first_of(bytes, from);
    std::size_t nearest = not_found;
    for (char b : bytes) {
        auto first = bytes_.places.begin() + bytes_.start[folded(b)];
        auto last = bytes_.places.begin() + bytes_.start[folded(b) + 1];
        for (auto it = std::lower_bound(first, last, from); it != last && *it < nearest; ++it) {
            if (text_[*it] == b) {
                nearest = *it;
                break;
            }
        }
    }
    return nearest;
}

}  // namespace vorlix
