/*
 * Searches a byte range for a needle, exactly or with ASCII case folded. The folding search has
 * memchr jump to places where the needle's first byte stands in either case and compares the rest
 * only there.
 */
#include "core/find.h"

#include <cstring>

namespace vorlix {

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
    return true;
}

namespace {

// The first position >= from at which `first` stands, within the last
// possible start `last_start`; npos when none.
std::size_t find_byte(std::string_view range, char first, std::size_t from,
                      std::size_t last_start) {
    // After a hit at last_start the search resumes one past it and ends here. With from 5 and
    // last_start 7, bytes 5 to 7 are searched.
    if (from > last_start) return not_found;
    const void* hit = std::memchr(range.data() + from, first, last_start - from + 1);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - range.data()) : not_found;
}

}  // namespace

std::size_t find_nocase(std::string_view range, std::string_view needle) {
    // The size test must precede the unsigned subtraction below, which would wrap for a needle
    // longer than the range.
    if (needle.empty() || range.size() < needle.size()) return not_found;
    const std::size_t last_start = range.size() - needle.size();
    const char lower = fold_ascii(needle[0]);
    const char upper = upper_ascii(lower);
    std::string_view rest = needle.substr(1);
    std::size_t a = find_byte(range, lower, 0, last_start);
    std::size_t b = lower == upper ? not_found : find_byte(range, upper, 0, last_start);
    while (a != not_found || b != not_found) {
        // not_found is the largest size_t, so the smaller value is a real candidate, and
        // candidates come in rising order.
        std::size_t p = a < b ? a : b;
        if (equal_nocase(range.substr(p + 1, rest.size()), rest)) return p;
        if (p == a)
            a = find_byte(range, lower, p + 1, last_start);
        else
            b = find_byte(range, upper, p + 1, last_start);
    }
    return not_found;
}

std::size_t find_exact(std::string_view range, std::string_view needle) {
    if (needle.empty()) return not_found;
    return range.find(needle);
}

}  // namespace vorlix
