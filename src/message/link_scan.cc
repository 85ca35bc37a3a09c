#include "message/link_scan.h"

#include <cstdint>

#include "core/find.h"
#include "settings/settings.h"

namespace vorlix {

namespace {

constexpr std::string_view prefix = "http://";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The octet text (0 to 3 characters) is "0", or reads as a number from 1
// to 255 the way atoi reads it: leading white space, one sign, digits up
// to the first other character.
bool octet_accepted(std::string_view octet) {
    if (octet == "0") return true;
    std::int32_t value = read_decimal(octet);
    return value >= 1 && value <= 255;
}

// The end of the four octets from `p`, or none when they do not follow.
std::optional<std::size_t> octets_end(std::string_view text, std::size_t p) {
    for (int accepted = 0; accepted < 4; ++accepted) {
        std::size_t end = text.substr(p, 4).find('.');
        if (end != std::string_view::npos) {
            end += p;
        } else {
            if (accepted < 3) return std::nullopt;
            // The last octet: the run of up to three digits at p.
            end = p;
            while (end < text.size() && end - p < 3 && is_digit(text[end])) ++end;
            if (end == p) return std::nullopt;
        }
        if (!octet_accepted(text.substr(p, end - p))) return std::nullopt;
        if (accepted == 3) return end;
        p = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> find_direct_ip_link(std::string_view text) {
    if (text.size() < prefix.size()) return std::nullopt;
    for (std::size_t from = 0; text.size() - from >= prefix.size();) {
        std::size_t match = find_nocase(text.substr(from), prefix);
        if (match == not_found) return std::nullopt;
        match += from;
        if (std::optional<std::size_t> end = octets_end(text, match + prefix.size()))
            return text.substr(match, *end - match);
        from = match + prefix.size();
    }
    return std::nullopt;
}

}  // namespace vorlix
