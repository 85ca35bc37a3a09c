// NAME
//   ipv6_prefix - the key under which an IPv6 client is counted
// SYNOPSIS
//   ipv6_prefix_length(Bombing_IPv6_Prefix), ipv6_prefix_key(address, length)
// DESCRIPTION
//   One host holds a whole network and changes its address within it at
//   will, so an IPv6 client is counted and banned by its prefix: the first
//   `Bombing_IPv6_Prefix` bits of its address, 64 when the setting is
//   absent, 0 or outside 1 to 128. The key is the masked address in its
//   canonical text (inet_ntop: lower case, the longest run of zero groups
//   compressed), "/" and the length, in brackets: "[2001:db8:1:2::/64]".
//   It is the key text of the prefix store and of the ban record alike.
// DIAGNOSTICS
//   None.
#pragma once

#include <cstdint>
#include <string>

#include "core/envelope.h"

namespace vorlix {

int ipv6_prefix_length(std::int32_t Bombing_IPv6_Prefix);

std::string ipv6_prefix_key(const Ipv6Address& address, int length);

}  // namespace vorlix
