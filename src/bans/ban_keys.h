// NAME
//   ban_keys - which keys of the blacklist files a table can hold, and how
// SYNOPSIS
//   ipv4_address(key), ipv6_prefix(key), Ipv6Prefix, whole_address(key),
//   host_name_pattern(key), nft_name(text)
// DESCRIPTION
//   A ban covers exactly its key, never more:
//   - ipv4_address: "[a.b.c.d]", four decimal octets of 0 to 255 without
//     leading zeros (so that no table reads a group as octal), gives
//     "a.b.c.d".
//   - ipv6_prefix: "[ADDR/LEN]", LEN 1 to 128 without leading zeros, ADDR
//     the masked prefix in the text inet_ntop gives (RFC 5952), gives the
//     address and the length.
//   - whole_address: a sender "local@domain" with one "@", neither part
//     empty, no blank or control character, not starting with "#". The
//     sender access lookup would read "example.com" as a whole domain and
//     "postmaster@" as that user at every domain.
//   - host_name_pattern: a client name of letters, digits, "-", "_" and
//     "." gives the anchored regular expression that matches that name
//     alone ("^mail\.example\.net$"); a name table with parent-domain
//     lookups would cover every host under it.
//   - nft_name: whether a table or set name is one that nft reads as a
//     name: a letter, then letters, digits and "_", at most 63 of them,
//     and not one of nft's keywords.
// DIAGNOSTICS
//   Each gives nothing (or false) for a key that does not qualify.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlix::bans {

std::optional<std::string> ipv4_address(std::string_view key);

struct Ipv6Prefix {
    std::array<std::uint8_t, 16> bytes{};
    int length = 0;
    std::string text;  // "2001:db8:1:2::/64"
};
std::optional<Ipv6Prefix> ipv6_prefix(std::string_view key);

bool whole_address(std::string_view key);

std::optional<std::string> host_name_pattern(std::string_view key);

bool nft_name(std::string_view text);

}  // namespace vorlix::bans
