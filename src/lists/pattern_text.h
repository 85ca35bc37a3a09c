// NAME
//   pattern_text - the text that the lines of a pattern list are matched
//   against, with its searches
// SYNOPSIS
//   PatternText(text, index), whole(), to_nul(), find_exact(needle, from,
//   end), find_nocase(needle, from, end), find_any(bytes, from)
// DESCRIPTION
//   A pattern list searches the same text once for every line: the body
//   list of ten thousand lines searches one body ten thousand times. A
//   text longer than a few hundred bytes is therefore indexed once by the
//   places of its bytes and of its pairs of bytes, letters folded to lower
//   case; a search then looks only at the places where the rarest pair of
//   its needle stands. The results are those of the plain searches of
//   find.h over the range from `from` to `end`: the lowest position at
//   which the needle lies wholly inside that range, or not_found.
// DIAGNOSTICS
//   None. A range that reaches past the text is cut at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "message/find.h"

namespace vorlix {

class PatternText {
  public:
    // automatic: index the text only when it is long enough to pay.
    enum class Index { automatic, always, never };

    explicit PatternText(std::string_view text, Index index = Index::automatic);

    // The text by its length, NUL bytes included.
    std::string_view whole() const { return text_; }
    // The text up to its first NUL byte.
    std::string_view to_nul() const { return text_.substr(0, nul_length_); }

    std::size_t find_exact(std::string_view needle, std::size_t from, std::size_t end) const;
    std::size_t find_nocase(std::string_view needle, std::size_t from, std::size_t end) const;
    // The lowest position at or after `from` that holds one of `bytes`
    // (compared exactly), or not_found.
    std::size_t find_any(std::string_view bytes, std::size_t from) const;

  private:
    // Places in the text, grouped by a key: the places of key k are
    // places[start[k]] up to places[start[k + 1]], in ascending order.
    struct Buckets {
        std::vector<std::uint32_t> start;
        std::vector<std::uint32_t> places;
    };

    std::size_t find_indexed(std::string_view needle, std::size_t from, std::size_t end,
                             bool exact) const;
    std::size_t pair_key(char a, char b) const;
    void build_index();

    std::string_view text_;
    std::size_t nul_length_ = 0;
    bool indexed_ = false;
    unsigned pair_bits_ = 0;
    Buckets bytes_;  // keyed by the folded byte
    Buckets pairs_;  // keyed by a hash of the folded pair that starts at the place
};

}  // namespace vorlix
