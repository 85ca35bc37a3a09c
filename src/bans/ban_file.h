// NAME
//   ban_file - reading the temporary blacklist records that the filter appends
// SYNOPSIS
//   BanRecord, BanFileRead, read_ban_records(bytes), decode_ban_time(text)
// DESCRIPTION
//   A record on disk is the key, a NUL, twelve base64 characters (the 8
//   little-endian bytes of the ban time, a binary64 count of seconds since
//   1970) and CR CR LF CR LF. read_ban_records reads complete records from
//   the start of `bytes` and stops before a record that the end of the
//   bytes cuts short: a writer may be appending it right now, so it is
//   read on the next pass, from `consumed` on. Records with an empty key
//   or the key "[0.0.0.0]" (a client address the filter could not read)
//   are read and skipped.
// DIAGNOSTICS
//   A record that can never become complete (a key with a line break in
//   it, characters that are not base64, a wrong terminator, a time that is
//   not a finite count of seconds) sets `error` with its byte offset;
//   the records before it are still given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::bans {

struct BanRecord {
    std::string key;
    double time = 0;
};

struct BanFileRead {
    std::vector<BanRecord> records;
    std::size_t consumed = 0;  // bytes of complete records (skipped ones included)
    std::string error;         // empty when every record was sound
    std::size_t error_offset = 0;
};

BanFileRead read_ban_records(std::string_view bytes);

// The time of twelve base64 characters; nothing when they are not one.
std::optional<double> decode_ban_time(std::string_view text);

}  // namespace vorlix::bans
