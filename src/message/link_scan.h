// NAME
//   link_scan - a direct link to a numeric IPv4 address in the body
// SYNOPSIS
//   find_direct_ip_link(text)
// DESCRIPTION
//   Looks for "http://" (in any case) followed by four dotted octets, each
//   "0" or a number from 1 to 255, the last one ended by the first byte
//   that is not a digit. A link to a host name does not hide a later
//   direct link. The scan stops at the first link found.
// DIAGNOSTICS
//   None here; the body stage logs the link found.
#pragma once

#include <optional>
#include <string_view>

namespace vorlix {

// The link as written in the text, from the "h" of "http://" to the end
// of the fourth octet; none when the text holds no direct IP link.
std::optional<std::string_view> find_direct_ip_link(std::string_view text);

}  // namespace vorlix
