// NAME
//   prefix_store - the rejections of IPv6 clients, counted per prefix
// SYNOPSIS
//   prefix_store_name, rebuild_prefix_store(old, key, now, Bombing_Amount,
//   Bombing_time), parse_prefix_store(bytes), update_prefix_store(key,
//   like, now, Bombing_Amount, Bombing_time, banned, error)
// DESCRIPTION
//   An IPv6 client is counted under its prefix key ("[2001:db8:1:2::/64]",
//   ipv6_prefix.h) in the file "tracking_ipv6" beside "tracking", which
//   keeps the IPv4 layout for IPv4 addresses alone. The file is binary;
//   every integer is unsigned 32-bit little-endian, every offset counts
//   from the start of the file:
//     0  4  offset of the first record (8)
//     4  4  number of records
//     8     the records, one after the other, without gaps
//   A record is laid out as a domain record of "tracking": the offset of
//   the byte after it (4 bytes), the key text and a NUL, then its times
//   (binary64 seconds since 1970, 8 bytes little-endian each, oldest
//   first). The file holds exactly its header and its records.
//   The key is counted, banned and pruned as an IP key is: the recent
//   times of its first record are counted, `Bombing_Amount` of them ban it
//   and remove the record, else the record keeps them and gains now; a new
//   key's record goes at the end; every other record is copied unchanged
//   while one of its times is recent, and left out when none is. A file
//   whose header does not fit its length is started afresh.
//   update_prefix_store makes one such record in the current directory.
//   The caller holds the lock of "tracking", which guards this file too;
//   the new content is written to a temporary file beside it and renamed
//   over it, so the file at the path is always a whole one. A missing
//   file is an empty one; a new file takes the owner, group and
//   permission bits of `like` (the status of "tracking").
// DIAGNOSTICS
//   update_prefix_store gives 0 or the errno of the read or of the
//   replacement; the old file is then as it was. A file that cannot be
//   read decides no ban; one that cannot be replaced still bans.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bombing/tracking_layout.h"

namespace vorlix {

inline constexpr const char* prefix_store_name = "tracking_ipv6";

struct PrefixRebuild {
    std::string content;
    bool banned = false;
    bool started_afresh = false;  // the old header did not fit its length
};

PrefixRebuild rebuild_prefix_store(std::string_view old, std::string_view key, double now,
                                   std::int32_t Bombing_Amount, std::int32_t Bombing_time);

// The records in file order (times as their raw bits); nothing when the
// header does not fit the bytes.
std::optional<std::vector<TrackRecord>> parse_prefix_store(std::string_view bytes);

int update_prefix_store(std::string_view key, const struct stat& like, double now,
                        std::int32_t Bombing_Amount, std::int32_t Bombing_time, bool& banned);

}  // namespace vorlix
