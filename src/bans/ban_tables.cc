/*
 * Turns the bans of a BanState into the whole text of one table file, which the caller stores.
 * ban_table picks the writer by file name: the nft script gives each element the time it has left,
 * while the Postfix tables carry no times. Expired bans must therefore be dropped from the state
 * before the call, since a ban still present is treated as in force whatever its age. Keys pass
 * through the ban_keys functions, and one that they refuse is left out without a message.
 */
#include "bans/ban_tables.h"

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "bans/ban_keys.h"

namespace vorlix::bans {

namespace {

using Elements = std::vector<std::pair<std::string, std::int64_t>>;

// Serves the cidr and sender tables, where "$" has no special meaning, so the reject text goes in
// as it stands.
std::string access_line(const std::string& key, const TableSettings& settings) {
    return key + " REJECT " + settings.reject_text + "\n";
}

// A regexp table reads "$" in a result as the start of a substitution.
std::string pattern_line(const std::string& pattern, const TableSettings& settings) {
    std::string text;
    for (char c : settings.reject_text) text += c == '$' ? std::string("$$") : std::string(1, c);
    return "/" + pattern + "/ REJECT " + text + "\n";
}

// The time a ban has left, kept between 1 and nft_timeout_limit. With hours 24, a ban made at 1000
// and seen at 4600 has 1000 + 86400 - 4600 = 82800 seconds.
std::int64_t seconds_left(double time, double now, const TableSettings& settings) {
    double left = time + settings.hours * 3600.0 - now;
    if (!(left > 1)) return 1;
    // The cap comes before the cast, because converting a double too large for int64_t is
    // undefined. 2000 hours would be 7200000 seconds and become 4294967.
    if (left >= static_cast<double>(nft_timeout_limit)) return nft_timeout_limit;
    return static_cast<std::int64_t>(std::ceil(left));
}

// Clears the bits from `length` on, counted from the top bit of byte 0. With length 12, a second
// byte of 0xff becomes 0xf0.
std::array<std::uint8_t, 16> masked(std::array<std::uint8_t, 16> bytes, int length) {
    for (int bit = length; bit < 128; ++bit)
        bytes[static_cast<std::size_t>(bit / 8)] &=
            static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
    return bytes;
}

// The prefixes that no other banned prefix covers: an interval set holds
// no overlapping elements. A covered prefix is left out of the set while
// the wider ban lasts; the pass after the wider one ends adds it again.
Elements uncovered(const std::vector<std::pair<Ipv6Prefix, std::int64_t>>& prefixes) {
    std::set<std::pair<std::array<std::uint8_t, 16>, int>> banned;
    for (const auto& [prefix, left] : prefixes) banned.insert({prefix.bytes, prefix.length});
    Elements elements;
    for (const auto& [prefix, left] : prefixes) {
        bool covered = false;
        // Tries the prefix cut to each shorter length: with 2001:db8::/32 banned,
        // 2001:db8:1:2::/64 is found at length 32 and left out. A match needs the banned bytes to
        // be zero past their own length, as masked() leaves them.
        for (int length = 1; length < prefix.length && !covered; ++length)
            covered = banned.count({masked(prefix.bytes, length), length}) != 0;
        if (!covered) elements.emplace_back(prefix.text, left);
    }
    return elements;
}

std::string nft_elements(const std::string& where, const Elements& elements) {
    // nft takes no empty element list, so with nothing to add no command is written.
    if (elements.empty()) return {};
    std::string text = "add element " + where + " {";
    for (std::size_t i = 0; i < elements.size(); ++i)
        text += std::string(i ? "," : "") + " " + elements[i].first + " timeout " +
                std::to_string(elements[i].second) + "s";
    return text + " }\n";
}

std::string nft_text(const BanState& state, double now, const TableSettings& settings) {
    Elements addresses;
    std::vector<std::pair<Ipv6Prefix, std::int64_t>> prefixes;
    for (const auto& [ban, time] : state.bans) {
        if (ban.first == BanKind::client_address) {
            if (std::optional<std::string> address = ipv4_address(ban.second))
                addresses.emplace_back(*address, seconds_left(time, now, settings));
        } else if (ban.first == BanKind::client_prefix) {
            if (std::optional<Ipv6Prefix> prefix = ipv6_prefix(ban.second))
                prefixes.emplace_back(*prefix, seconds_left(time, now, settings));
        }
    }
    std::string table = settings.nft_family + " " + settings.nft_table;
    std::string set4 = table + " " + settings.nft_set;
    std::string set6 = set4 + "6";
    std::string text = "# written by vorlix-bans; load with: nft -f FILE\n";
    text += "add table " + table + "\n";
    text += "add set " + set4 + " { type ipv4_addr; flags timeout; }\n";
    text += "add set " + set6 + " { type ipv6_addr; flags interval, timeout; }\n";
    // The flushes follow the add lines, which leave existing sets alone, so that they find their
    // sets on a first load too. nft applies a file as one transaction, so no packet meets the
    // emptied sets.
    text += "flush set " + set4 + "\n";
    text += "flush set " + set6 + "\n";
    return text + nft_elements(set4, addresses) + nft_elements(set6, uncovered(prefixes));
}

std::string access_table(std::string_view file, const BanState& state,
                         const TableSettings& settings) {
    std::string text = "# written by vorlix-bans: ";
    if (file == "client_access.cidr") {
        text += "client addresses banned by vorlix\n";
        for (const auto& [ban, time] : state.bans)
            if (ban.first == BanKind::client_address) {
                if (std::optional<std::string> address = ipv4_address(ban.second))
                    text += access_line(*address, settings);
            }
        for (const auto& [ban, time] : state.bans)
            if (ban.first == BanKind::client_prefix) {
                if (std::optional<Ipv6Prefix> prefix = ipv6_prefix(ban.second))
                    text += access_line(prefix->text, settings);
            }
    } else if (file == "client_name_access.regexp") {
        text += "client names banned by vorlix, each matching that name alone\n";
        for (const auto& [ban, time] : state.bans)
            if (ban.first == BanKind::client_name) {
                if (std::optional<std::string> pattern = host_name_pattern(ban.second))
                    text += pattern_line(*pattern, settings);
            }
    } else {
        // Reached for any other name; of ban_table_files only sender_access is left.
        text += "senders banned by vorlix\n";
        for (const auto& [ban, time] : state.bans)
            if (ban.first == BanKind::sender && whole_address(ban.second))
                text += access_line(ban.second, settings);
    }
    return text;
}

}  // namespace

std::string ban_table(std::string_view file, const BanState& state, double now,
                      const TableSettings& settings) {
    if (file == "vorlix.nft") return nft_text(state, now, settings);
    return access_table(file, state, settings);
}

}  // namespace vorlix::bans
