/*
 * Turns the text of a server list into addresses ready to connect to, and into one error text for
 * each address that does not parse. The text is first cut into entries at the commas that separate
 * addresses, then each entry goes to parse_address, which picks a parser by the scheme it begins
 * with. The parsers fill the address they are handed piece by piece, and on failure set a reason
 * and return false, so an address is usable only after true. The list keeps the order of the text.
 */
#include "store/server_address.h"

#include <array>
#include <optional>

namespace vorlix::store {

namespace {

constexpr int redis_port = 6379;
constexpr int sentinel_port = 26379;
// The limit itself is accepted: 1048576 passes and 1048577 is refused.
constexpr std::int64_t largest_database = 1 << 20;

// Folds ASCII letters only, so the result does not depend on the process locale.
char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the text is folded, so the prefix must be given in lower case; an upper-case letter in it
// would never match.
bool starts_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (fold(text[i]) != prefix[i]) return false;
    return true;
}

// A scheme that parse_address knows must stand here too, or a later address using it would be
// joined to the entry before it.
constexpr std::array<std::string_view, 3> schemes{"redis://", "unix:", "sentinel://"};

bool begins_address(std::string_view piece) {
    for (std::string_view scheme : schemes)
        if (starts_nocase(piece, scheme)) return true;
    return false;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A decimal number of 1 to 9 digits and nothing else.
std::optional<std::int64_t> number(std::string_view text) {
    // Nine digits reach 999999999 at most, so the sum below cannot overflow. Leading zeros count
    // as digits.
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// HOST or HOST:PORT, HOST in brackets when it is an IPv6 address.
std::optional<HostPort> parse_host_port(std::string_view text, int default_port, std::string& why) {
    HostPort result{std::string(), default_port};
    std::string_view rest;
    // For "[::1]:7000" the host is "::1" and the rest ":7000"; the brackets keep the host's own
    // colons from being read as the start of a port.
    if (text.starts_with('[')) {
        std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            why = "an IPv6 host without its \"]\"";
            return std::nullopt;
        }
        result.host = std::string(text.substr(1, close - 1));
        rest = text.substr(close + 1);
    } else {
        // The first colon ends the host, so an IPv6 address without brackets fails: "::1" leaves
        // no host, and "2001:db8::1" leaves ":db8::1", which is no port.
        std::size_t colon = text.find(':');
        result.host = std::string(text.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    }
    if (result.host.empty()) {
        why = "no host";
        return std::nullopt;
    }
    // An empty rest keeps the default port. A colon with nothing after it is an error, and so is
    // text after "]" that does not begin with a colon.
    if (!rest.empty()) {
        std::optional<std::int64_t> port =
            rest.starts_with(':') ? number(rest.substr(1)) : std::nullopt;
        if (!port || *port < 1 || *port > 65535) {
            why = "the port is not a number from 1 to 65535";
            return std::nullopt;
        }
        result.port = static_cast<int>(*port);
    }
    return result;
}

bool parse_database(std::string_view text, std::int64_t& database, std::string& why) {
    std::optional<std::int64_t> value = number(text);
    if (!value || *value > largest_database) {
        why = "the database is not a number";
        return false;
    }
    database = *value;
    return true;
}

bool parse_tcp(std::string_view rest, ServerAddress& address, std::string& why) {
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // The last "@" divides user from host, so a user name may itself hold one: "a@b@host" gives
    // the user "a@b". Only the part before the first slash is searched.
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        address.user = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
        if (address.user.find(':') != std::string::npos) {
            why = "a password in the address: it belongs in Tracking_Server_Password_File";
            return false;
        }
        if (address.user.empty()) {
            why = "an empty user before \"@\"";
            return false;
        }
    }
    std::optional<HostPort> host = parse_host_port(authority, redis_port, why);
    if (!host) return false;
    address.server = *host;
    // A slash with nothing after it leaves the database at its default of 0.
    if (slash != std::string_view::npos && slash + 1 < rest.size())
        return parse_database(rest.substr(slash + 1), address.database, why);
    return true;
}

bool parse_unix(std::string_view rest, ServerAddress& address, std::string& why) {
    // The last "?db=" counts, so a path may hold an earlier one: "/run/a?db=1?db=2" is the path
    // "/run/a?db=1" with database 2.
    std::size_t query = rest.rfind("?db=");
    if (query != std::string_view::npos) {
        if (!parse_database(rest.substr(query + 4), address.database, why)) return false;
        rest = rest.substr(0, query);
    }
    // Checked after the query is cut off, so that "?db=3" alone is refused as well.
    if (rest.empty()) {
        why = "no socket path";
        return false;
    }
    address.path = std::string(rest);
    return true;
}

bool parse_sentinel(std::string_view rest, ServerAddress& address, std::string& why) {
    // The hosts end at the first slash, and the name is everything after it, further slashes
    // included.
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash + 1 == rest.size()) {
        why = "no primary name after \"/\"";
        return false;
    }
    address.name = std::string(rest.substr(slash + 1));
    std::string_view hosts = rest.substr(0, slash);
    // One bad host refuses the whole address, and so does an empty one, as after a trailing comma.
    // "a,b:26380/main" gives a:26379 and b:26380.
    while (true) {
        std::size_t comma = hosts.find(',');
        std::optional<HostPort> host =
            parse_host_port(trimmed(hosts.substr(0, comma)), sentinel_port, why);
        if (!host) return false;
        address.sentinels.push_back(*host);
        if (comma == std::string_view::npos) return true;
        hosts.remove_prefix(comma + 1);
    }
}

bool parse_address(std::string_view text, ServerAddress& address, std::string& why) {
    address.text = std::string(text);
    if (starts_nocase(text, "redis://")) {
        address.kind = ServerAddress::Kind::tcp;
        // The number skipped here and in the branches below is the length of the scheme just
        // matched.
        return parse_tcp(text.substr(8), address, why);
    }
    if (starts_nocase(text, "unix:")) {
        address.kind = ServerAddress::Kind::unix_socket;
        return parse_unix(text.substr(5), address, why);
    }
    if (starts_nocase(text, "sentinel://")) {
        address.kind = ServerAddress::Kind::sentinel;
        return parse_sentinel(text.substr(11), address, why);
    }
    why = "not a redis://, unix: or sentinel:// address";
    return false;
}

}  // namespace

ServerList parse_server_list(std::string_view text) {
    // The pieces between commas, joined again where a piece does not begin
    // an address of its own.
    std::vector<std::string> entries;
    while (true) {
        std::size_t comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        if (entries.empty() || begins_address(trimmed(piece)))
            entries.emplace_back(trimmed(piece));
        else
            entries.back() += "," + std::string(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    ServerList list;
    for (std::string& entry : entries) {
        std::string_view address_text = trimmed(entry);
        // An empty setting still makes one entry, which must give neither a server nor an error.
        if (address_text.empty()) continue;
        ServerAddress address;
        std::string why;
        if (parse_address(address_text, address, why))
            list.servers.push_back(std::move(address));
        else
            list.errors.push_back(std::string(address_text) + ": " + why);
    }
    return list;
}

std::string host_port_text(const HostPort& host) {
    std::string text = host.host.find(':') != std::string::npos ? "[" + host.host + "]" : host.host;
    return text + ":" + std::to_string(host.port);
}

}  // namespace vorlix::store
