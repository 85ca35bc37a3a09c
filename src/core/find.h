// NAME
//   find - byte searches over a bounded range
// SYNOPSIS
//   find_nocase(range, needle), find_exact(range, needle), ByteScan,
//   first_places(text, bytes)
// DESCRIPTION
//   Both give the lowest position at which the needle lies wholly inside
//   the range, or npos. find_nocase folds the ASCII letters A-Z only;
//   find_exact compares every byte. NUL bytes are ordinary bytes. An empty
//   needle is never found. Neither changes its arguments.
//   A ByteScan finds one byte from one position after another: it marks
//   the byte's places 64 bytes of the text at a time and keeps the marks
//   of the block it last looked at, and its last answer, so a walk through
//   many short lines reads the text about once instead of once per call
//   (a byte that is not in the next block is searched for as memchr does).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vorlix {

constexpr std::size_t not_found = std::string_view::npos;

std::size_t find_nocase(std::string_view range, std::string_view needle);
std::size_t find_exact(std::string_view range, std::string_view needle);
// Whether the searches use the processor's 32-byte compares where it has
// them (they do unless told otherwise); for the tests, which compare the
// searches both ways.
void allow_wide_compares(bool allowed);

inline char fold_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char upper_ascii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
// Letters and digits are the ASCII ones; bytes above 127 are neither.
inline bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_letter_or_digit(char c) {
    return is_letter(c) || (c >= '0' && c <= '9');
}

// The two texts are equal, ASCII letters compared without regard to case.
bool equal_nocase(std::string_view a, std::string_view b);

class ByteScan {
  public:
    ByteScan(std::string_view text, char byte) : text_(text), byte_(byte) {}
    // The same, with the byte's first place in the text already known.
    ByteScan(std::string_view text, char byte, std::size_t first)
        : text_(text), byte_(byte), asked_(0), answer_(first) {}
    // The first position >= from at which the byte stands; not_found when
    // there is none.
    std::size_t next(std::size_t from) {
        if (from >= text_.size()) return not_found;
        // The last answer holds for every position from its start up to it.
        if (from >= asked_ && from <= answer_) return answer_;
        asked_ = from;
        answer_ = first_from(from);
        return answer_;
    }
    // The same without the last answer: for a walk that keeps its own.
    std::size_t first_from(std::size_t from) {
        if (from >= text_.size()) return not_found;
        std::size_t block = from & ~std::size_t{63};
        if (block != block_) load(block);
        std::uint64_t marks = marks_ & (~std::uint64_t{0} << (from & 63));
        if (marks == 0) {
            block += 64;
            if (block >= text_.size()) return not_found;
            load(block);
            marks = marks_;
            if (marks == 0) return find_far(block + 64);
        }
        return block + static_cast<std::size_t>(__builtin_ctzll(marks));
    }

  private:
    // Bit i of marks_: the byte stands at block + i.
    void load(std::size_t block) {
        block_ = block;
        const char* bytes = text_.data() + block;
#if defined(__SSE2__)
        if (text_.size() - block >= 64) {
            const __m128i wanted = _mm_set1_epi8(byte_);
            auto part = [&](int at) {
                const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
                return std::uint64_t{static_cast<std::uint32_t>(
                           _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)))}
                       << at;
            };
            marks_ = part(0) | part(16) | part(32) | part(48);
            return;
        }
#endif
        load_short(block);
    }
    void load_short(std::size_t block);
    // The first place at or after `from`, a byte that the text holds
    // seldom: searched for as memchr does.
    std::size_t find_far(std::size_t from);
    std::string_view text_;
    char byte_;
    std::size_t block_ = not_found;
    std::uint64_t marks_ = 0;
    std::size_t asked_ = not_found;
    std::size_t answer_ = not_found;
};

// Where each of two bytes first stands in the text (not_found: nowhere),
// found in one reading of it.
std::array<std::size_t, 2> first_places(std::string_view text, const std::array<char, 2>& bytes);

}  // namespace vorlix
