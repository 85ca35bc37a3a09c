// NAME
//   find - byte searches over a bounded range
// SYNOPSIS
//   find_nocase(range, needle), find_exact(range, needle)
// DESCRIPTION
//   Both give the lowest position at which the needle lies wholly inside
//   the range, or npos. find_nocase folds the ASCII letters A-Z only;
//   find_exact compares every byte. NUL bytes are ordinary bytes. An empty
//   needle is never found. Neither changes its arguments.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorlix {

constexpr std::size_t not_found = std::string_view::npos;

std::size_t find_nocase(std::string_view range, std::string_view needle);
std::size_t find_exact(std::string_view range, std::string_view needle);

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

}  // namespace vorlix
