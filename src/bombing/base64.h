// NAME
//   base64 - the base64 text of the ban time in a temporary blacklist record
// SYNOPSIS
//   encode_base64_group(bytes, n), encode_base64_line(source, line_width)
// DESCRIPTION
//   encode_base64_group turns three bytes, of which the first n (1 to 3)
//   are real, into four characters of the RFC 4648 alphabet, the last
//   3 - n of them "=". encode_base64_line encodes its source three bytes
//   at a time (a last group of fewer bytes is filled with zero bytes) and
//   puts CR LF after every (line_width / 4) groups and after the last
//   group of a line that holds at least one group. The blacklist writers
//   pass the 8 bytes of a time value and a width of 72: one line of 12
//   characters, the last of them "=", and CR LF.
// DIAGNOSTICS
//   None.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace vorlix {

std::array<char, 4> encode_base64_group(const std::array<std::uint8_t, 3>& bytes, int n);

std::string encode_base64_line(std::span<const std::uint8_t> source, int line_width);

}  // namespace vorlix
