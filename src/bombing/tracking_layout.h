// NAME
//   tracking_layout - the bytes of the tracking file
// SYNOPSIS
//   TrackRecord, TrackingSections, parse_tracking(bytes),
//   write_tracking(sections)
// DESCRIPTION
//   The tracking file is binary; every integer is unsigned 32-bit
//   little-endian and every offset counts from the start of the file. A
//   24-byte header gives the offset and the record count of the IP, the
//   domain and the address section, which follow it in this order without
//   gaps. An IP record is the number of times n, the client address and
//   n times; a domain or address record is the offset of the byte after
//   it, the key text with a NUL, and its times. A time is a binary64 value
//   (8 bytes, little-endian) of seconds since 1970; the times of a record
//   are oldest first. Times are kept as their raw bits, so that a record
//   that is copied keeps its bytes.
// DIAGNOSTICS
//   parse_tracking gives no sections when the header does not fit the
//   bytes: an offset or a count that points past the end, sections out of
//   order or with gaps, a record that runs over its section, a key text
//   without its NUL. Nothing is ever read outside the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix {

struct TrackRecord {
    // The key: the 4 little-endian bytes of the client address in the IP
    // section, the text (without its NUL) in the others.
    std::string key;
    std::vector<std::uint64_t> times;  // binary64 bits, oldest first
};

enum TrackingSection : std::size_t { ip_section, domain_section, address_section };

using TrackingSections = std::array<std::vector<TrackRecord>, 3>;

std::optional<TrackingSections> parse_tracking(std::string_view bytes);

std::string write_tracking(const TrackingSections& sections);

// The IP section's key for a client address.
std::string ip_key(std::uint32_t client_ip);

}  // namespace vorlix
