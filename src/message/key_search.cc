#include "message/key_search.h"

#include "core/find.h"

namespace vorlix {

namespace {

std::string without_line_breaks(std::string_view window) {
    std::string out;
    out.reserve(window.size());
    for (std::size_t i = 0; i < window.size(); ++i) {
        char c = window[i];
        if (c != '\r' && c != '\n') {
            out.push_back(c);
            continue;
        }
        // The "=" of a soft line break is the byte right before the CR or
        // LF in the window; it was the last byte kept.
        if (i > 0 && window[i - 1] == '=' && !out.empty()) out.pop_back();
    }
    return out;
}

std::string without_br_tags(std::string_view text) {
    constexpr std::string_view tag = "<br>";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '<' && equal_nocase(text.substr(i, tag.size()), tag)) {
            i += tag.size();
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

}  // namespace

std::string clean_key_window(std::string_view window) {
    return without_br_tags(without_line_breaks(window));
}

bool key_search(std::string_view window, std::string_view key) {
    if (key.empty()) return false;  // an empty key never lets a message through
    if (find_exact(window, key) != not_found) return true;
    return find_exact(clean_key_window(window), key) != not_found;
}

}  // namespace vorlix
