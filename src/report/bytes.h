// NAME
//   bytes - comparing the short texts of log lines
// SYNOPSIS
//   same_bytes(a, b, n), starts(text, prefix), ends(text, suffix), is(text, other)
// DESCRIPTION
//   The report compares several texts of a few bytes for every line of a
//   log. A call of the C library's memcmp costs more for so few bytes than
//   the compare itself (on a machine whose memcmp uses masked vector loads,
//   a third of the report's time), so these compare inline, eight bytes at
//   a time.
// DIAGNOSTICS
//   None.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vorlix::report {

inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

inline bool starts(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && same_bytes(text.data(), prefix.data(), prefix.size());
}

inline bool ends(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           same_bytes(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size());
}

inline bool is(std::string_view text, std::string_view other) {
    return text.size() == other.size() && same_bytes(text.data(), other.data(), other.size());
}

}  // namespace vorlix::report
