// NAME
//   client_ipv6 - an IPv6 client address at the start of the name file
// SYNOPSIS
//   parse_client_ipv6(text)
// DESCRIPTION
//   The name file's first line may begin "[IPv6:ADDR]" (the tag in any
//   letter case) or "[ADDR]", ADDR an IPv6 address in any text form that
//   inet_pton accepts: compressed or full, hex digits in either case, an
//   embedded IPv4 tail. A zone index ("%eth0") is dropped before the
//   address is read. What follows the "]" does not matter.
// DIAGNOSTICS
//   None: a line 1 that does not begin with a valid IPv6 address gives
//   nothing, and is read as an IPv4 line.
#pragma once

#include <optional>
#include <string_view>

#include "core/envelope.h"

namespace vorlix {

// The address, or nothing. An IPv4-mapped address (::ffff:a.b.c.d) is
// given as it is; the caller reads it as its IPv4 address.
std::optional<Ipv6Address> parse_client_ipv6(std::string_view text);

// The IPv4 address of an IPv4-mapped one, first octet in the high byte.
std::optional<std::uint32_t> mapped_ipv4(const Ipv6Address& address);

}  // namespace vorlix
