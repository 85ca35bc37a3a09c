// NAME
//   blacklist - the temporary blacklist records of banned sources
// SYNOPSIS
//   write_ip_ban(client_ip, Bann_Time), write_domain_ban(ip_line_rest,
//   Bann_Time), write_sender_ban(sender, Bann_Time),
//   write_ipv6_ban(prefix_key, Bann_Time),
//   format_dotted_ip(ip), ban_record(key, time)
// DESCRIPTION
//   When the bombing tracker bans a key, one record is appended to the
//   blacklist file of that key in the current directory: "blacklist_temp"
//   for the client address in dotted form ("[10.20.30.40]"),
//   "blacklist_domain_temp" for the text after the address in the name
//   file's first line, "blacklist_sender_temp" for the sender,
//   "blacklist_ipv6_temp" for the prefix of an IPv6 client. A record is
//   the key, a NUL, the ban time (the clock at the moment of writing, as
//   the 8 little-endian bytes of a binary64 value) in base64 with CR LF,
//   and LF; the files are text files, so on disk it ends 0D 0D 0A 0D 0A.
//   The filter never reads these files; `Bann_Time` is not written into a
//   record, a consumer outside the filter decides when a ban ends.
// DIAGNOSTICS
//   None: a file that cannot be opened loses its record silently.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix {

void write_ip_ban(std::uint32_t client_ip, std::int32_t Bann_Time);
void write_domain_ban(std::string_view ip_line_rest, std::int32_t Bann_Time);
void write_sender_ban(std::string_view sender, std::int32_t Bann_Time);
// An IPv6 client's prefix key, "[2001:db8:1:2::/64]" (ipv6_prefix.h).
void write_ipv6_ban(std::string_view prefix_key, std::int32_t Bann_Time);

// "[a.b.c.d]", first octet from the high byte; at most 17 characters.
std::string format_dotted_ip(std::uint32_t ip);

// One record as the writer hands it to the file, before the text mode
// turns each LF into CR LF: the key up to its first NUL, NUL, base64, CR
// LF, LF.
std::string ban_record(std::string_view key, double time);

}  // namespace vorlix
