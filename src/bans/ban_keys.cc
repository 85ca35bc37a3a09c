/*
 * Decides whether a ban key can stand in a lookup table as exactly one address, prefix, sender or
 * host. The functions keep no state and refuse rather than repair: an address in an unusual
 * spelling yields nothing instead of a normalised form. The two address parsers share bracketed
 * and plain_number, while the name checks test characters against ASCII ranges. The last function
 * is as strict with table and set names for nft.
 */
#include "bans/ban_keys.h"

#include <arpa/inet.h>

#include <algorithm>

namespace vorlix::bans {

namespace {

// The words that nft's scanner reads as keywords where a table or set
// name stands (and after "@"), in any version: none of them can name one.
constexpr std::string_view nft_keywords[] = {
    "accept",    "add",       "ah",       "all",        "and",      "arp",      "bridge",
    "chain",     "comment",   "comp",     "constant",   "continue", "counter",  "cpu",
    "create",    "ct",        "day",      "dccp",       "define",   "delete",   "describe",
    "destroy",   "device",    "devices",  "dnat",       "drop",     "dst",      "dup",
    "dynamic",   "ecn",       "element",  "elements",   "eq",       "esp",      "ether",
    "exists",    "expires",   "export",   "exthdr",     "fib",      "flags",    "flow",
    "flowtable", "flush",     "frag",     "fwd",        "ge",       "geneve",   "get",
    "goto",      "gre",       "gretap",   "gt",         "handle",   "hbh",      "hook",
    "hour",      "ibriport",  "ibrname",  "icmp",       "icmpv6",   "igmp",     "iif",
    "iifgroup",  "iifname",   "iiftype",  "import",     "include",  "index",    "inet",
    "insert",    "interval",  "ip",       "ip6",        "ipsec",    "jhash",    "jump",
    "last",      "le",        "limit",    "list",       "ll",       "log",      "lshift",
    "lt",        "map",       "mark",     "masquerade", "meta",     "meter",    "mh",
    "missing",   "monitor",   "ne",       "netdev",     "nftrace",  "nh",       "not",
    "notrack",   "numgen",    "obriport", "obrname",    "offload",  "oif",      "oifgroup",
    "oifname",   "oiftype",   "or",       "osf",        "pkttype",  "policy",   "position",
    "priority",  "queue",     "quota",    "random",     "redefine", "redirect", "reject",
    "rename",    "replace",   "reset",    "return",     "rshift",   "rt",       "rt0",
    "rt2",       "rtclassid", "rule",     "ruleset",    "sctp",     "secmark",  "set",
    "size",      "skgid",     "skuid",    "snat",       "socket",   "srh",      "symhash",
    "synproxy",  "table",     "tcp",      "th",         "time",     "timeout",  "tproxy",
    "tunnel",    "type",      "typeof",   "udp",        "udplite",  "undefine", "update",
    "vlan",      "vmap",      "vni",      "vxlan",      "xor",      "xt",
};

// Plain ASCII comparisons: the locale plays no part, and bytes above 127 are neither digit nor
// letter.
bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "[" text "]": the text; nothing otherwise.
std::optional<std::string_view> bracketed(std::string_view key) {
    // The size test also guards front and back on an empty key. "[]" passes with an empty text,
    // which both callers then refuse.
    if (key.size() < 2 || key.front() != '[' || key.back() != ']') return std::nullopt;
    return key.substr(1, key.size() - 2);
}

// A decimal number without leading zeros, at most `max`.
std::optional<int> plain_number(std::string_view text, int max) {
    // Three digits at most keep value below 1000, so it cannot overflow. "0" passes, "00" and "01"
    // do not.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (!digit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> ipv4_address(std::string_view key) {
    std::optional<std::string_view> inner = bracketed(key);
    if (!inner) return std::nullopt;
    std::string_view rest = *inner;
    for (int group = 0; group < 4; ++group) {
        // The fourth group takes all that is left, so "[10.0.0.1.5]" fails on "1.5", where the dot
        // is no digit.
        std::size_t dot = group < 3 ? rest.find('.') : rest.size();
        if (dot == std::string_view::npos || !plain_number(rest.substr(0, dot), 255))
            return std::nullopt;
        rest = group < 3 ? rest.substr(dot + 1) : std::string_view();
    }
    return std::string(*inner);
}

std::optional<Ipv6Prefix> ipv6_prefix(std::string_view key) {
    std::optional<std::string_view> inner = bracketed(key);
    if (!inner) return std::nullopt;
    std::size_t slash = inner->find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::optional<int> length = plain_number(inner->substr(slash + 1), 128);
    // Length 0 would cover every IPv6 address.
    if (!length || *length < 1) return std::nullopt;
    Ipv6Prefix prefix;
    prefix.length = *length;
    std::string address(inner->substr(0, slash));
    if (::inet_pton(AF_INET6, address.c_str(), prefix.bytes.data()) != 1) return std::nullopt;
    // Bits past the length must be 0, counted from the highest bit of the first byte. For
    // "2001:db8:1:2::/62" byte 7 is 2, and bit 62 is the one set in it, so the key is refused.
    for (int bit = prefix.length; bit < 128; ++bit)
        if ((prefix.bytes[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1)
            return std::nullopt;
    char canonical[INET6_ADDRSTRLEN] = {};
    // Going back to text leaves one spelling per prefix: capitals or written-out zeros parse but
    // differ from canonical.
    if (::inet_ntop(AF_INET6, prefix.bytes.data(), canonical, sizeof canonical) == nullptr ||
        address != canonical)
        return std::nullopt;
    prefix.text = std::string(*inner);
    return prefix;
}

bool whole_address(std::string_view key) {
    std::size_t at = key.find('@');
    if (at == 0 || at == std::string_view::npos || at + 1 == key.size() ||
        key.find('@', at + 1) != std::string_view::npos || key.front() == '#')
        return false;
    // The cast keeps bytes of 128 and more from turning negative where char is signed, so they
    // pass instead of counting as control characters.
    return std::none_of(key.begin(), key.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 127;
    });
}

std::optional<std::string> host_name_pattern(std::string_view key) {
    if (key.empty()) return std::nullopt;
    std::string pattern = "^";
    for (char c : key) {
        // Of the characters let through, only the dot has a meaning of its own in a regular
        // expression here, so it alone is escaped.
        if (c == '.')
            pattern += "\\.";
        else if (letter(c) || digit(c) || c == '-' || c == '_')
            pattern.push_back(c);
        else
            return std::nullopt;
    }
    return pattern + "$";
}

bool nft_name(std::string_view text) {
    if (text.empty() || text.size() > 63 || !letter(text[0])) return false;
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return letter(c) || digit(c) || c == '_'; }))
        return false;
    // The comparison is case-sensitive: "set" is refused, "Set" is not.
    return std::find(std::begin(nft_keywords), std::end(nft_keywords), text) ==
           std::end(nft_keywords);
}

}  // namespace vorlix::bans
