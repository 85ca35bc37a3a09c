// NAME
//   pattern_text - the text that the lines of a pattern list are matched
//   against, with its searches
// SYNOPSIS
//   PatternText(text, index), whole(), to_nul(), find_exact(needle, from,
//   end), find_nocase(needle, from, end), may_hold(needle), at_signs(),
//   web_addresses()
// DESCRIPTION
//   A pattern list searches the same text once for every line: the body
//   list of ten thousand lines searches one body ten thousand times. A
//   text longer than a few hundred bytes that is searched more than a few
//   dozen times is therefore indexed once by the
//   places of its runs of three bytes, letters folded to lower case; a
//   search for a needle of three bytes or more then looks only at the
//   places where the rarest run of three of its needle stands (shorter
//   needles are searched plainly). The index takes four bytes per byte of
//   the text and a table of about as many entries as the text has bytes.
//   The results are those of the plain searches of
//   find.h over the range from `from` to `end`: the lowest position at
//   which the needle lies wholly inside that range, or not_found. The
//   places of the "@" signs and of the "http://" addresses, with the ends
//   that the address operators look for, are found once as well, when
//   they are first asked for: a list without "@" and "!" lines never
//   reads the text for them.
//   A text searched more than a few times also keeps a table of the pairs
//   of adjacent bytes it holds, letters folded (8 KiB): may_hold says
//   false for a needle with a pair that the text lacks, which can occur
//   nowhere in it, in any case; most lines of a long list end there.
// DIAGNOSTICS
//   None. A range that reaches past the text is cut at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/find.h"

namespace vorlix {

class PatternText {
  public:
    // automatic: index the text only when it is long enough, and searched
    // often enough (`searches`, an upper bound on the searches to come),
    // for the index to pay.
    enum class Index { automatic, always, never };
    // Building the index costs about as much as this many plain searches
    // of the text: fewer search plainly (and a large message is not held
    // five times over in memory for a list of three lines).
    static constexpr std::size_t searches_worth_an_index = 48;
    // The pair table costs about one plain search to build.
    static constexpr std::size_t searches_worth_a_pair_table = 8;

    explicit PatternText(std::string_view text, Index index = Index::automatic,
                         std::size_t searches = SIZE_MAX);

    // The text by its length, NUL bytes included.
    std::string_view whole() const { return text_; }
    // The text up to its first NUL byte.
    std::string_view to_nul() const { return text_.substr(0, nul_length_); }

    std::size_t find_exact(std::string_view needle, std::size_t from, std::size_t end) const;
    std::size_t find_nocase(std::string_view needle, std::size_t from, std::size_t end) const;
    // False only when the needle occurs nowhere in the whole text, letters
    // in any case: some byte (a needle of one) or some pair of adjacent
    // bytes of it is absent. True without a pair table.
    bool may_hold(std::string_view needle) const {
        if (pairs_.empty()) return true;
        if (needle.size() == 1) return has_bit(singles_, folded_byte(needle[0]));
        for (std::size_t i = 0; i + 1 < needle.size(); ++i)
            if (!has_bit(pairs_, (folded_byte(needle[i]) << 8) | folded_byte(needle[i + 1])))
                return false;
        return true;
    }
    // Each "@" of the text, in order, with the nearest blank, CR or double
    // quote after it (not_found when none follows).
    struct AtSign {
        std::size_t at;
        std::size_t stop;
    };
    const std::vector<AtSign>& at_signs() const;

    // Each "http://" of the text (in any case), in order, with the nearest
    // blank, CR or "/" at or after the start of its host (not_found when
    // none follows) and the last "." of the host before it (not_found when
    // there is none).
    struct WebAddress {
        std::size_t start;
        std::size_t host_end;
        std::size_t host_last_dot;
    };
    const std::vector<WebAddress>& web_addresses() const;

  private:
    static unsigned folded_byte(char c) { return static_cast<unsigned char>(fold_ascii(c)); }
    static bool has_bit(const std::vector<std::uint64_t>& bits, unsigned i) {
        return ((bits[i >> 6] >> (i & 63)) & 1) != 0;
    }

    // Places in the text, grouped by the key of the three bytes that start
    // there: the places of key k are places[start[k]] up to
    // places[start[k + 1]], in ascending order.
    struct Buckets {
        std::vector<std::uint32_t> start;
        std::vector<std::uint32_t> places;
    };

    std::size_t find_indexed(std::string_view needle, std::size_t from, std::size_t end,
                             bool exact) const;
    std::size_t key_at(const char* bytes) const;
    void build_index();
    void build_pair_table();

    std::string_view text_;
    std::size_t nul_length_ = 0;
    bool indexed_ = false;
    unsigned key_bits_ = 0;
    Buckets runs_;
    // One bit per folded byte pair (first byte high), and per folded byte;
    // empty without a table.
    std::vector<std::uint64_t> pairs_;
    std::vector<std::uint64_t> singles_;
    // Found on first use.
    mutable std::optional<std::vector<AtSign>> at_signs_;
    mutable std::optional<std::vector<WebAddress>> web_addresses_;
};

// The searches that a list of pattern lines makes at least, counted only as
// far as the choice of the index needs: the `searches` of a PatternText
// that the list is matched against.
std::size_t searches_of_list(std::string_view list);

}  // namespace vorlix
