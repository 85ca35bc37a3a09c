// NAME
//   tracker - the bombing tracker: rejections counted per source across runs
// SYNOPSIS
//   record_rejection(keys, Bann_Time, Bombing_Amount, Bombing_time),
//   rebuild_tracking(old, keys, now, Bombing_Amount, Bombing_time)
// DESCRIPTION
//   Every rejection is counted under three keys, each on its own: the
//   client address, the text after the address in the name file's first
//   line, and the sender. The file "tracking" in the current directory
//   keeps, per key, the times of its earlier rejections. A time is recent
//   while its age in whole hours is below `Bombing_time`. When a key
//   already has `Bombing_Amount` recent times, this rejection bans it (a
//   record in its temporary blacklist) and its record is removed, so that
//   counting starts afresh; otherwise the record keeps its recent times
//   and gains this one. Records keep their order, a new record goes to the
//   end of its section, and only the first record of a key counts. The
//   records of other keys (and later records of the key) are copied
//   unchanged when at least one of their times is recent, and left out
//   when none is, so that the file holds only what can still count. The
//   file is held under an exclusive lock from the read to the replacement,
//   so that overlapping runs lose no update; it is read, checked and
//   rebuilt in one pass over its bytes, and the new content is written to
//   a temporary file beside it, so that the file at the path is always a
//   whole one. The two names are then swapped in one step and the previous
//   content is removed, after the lock is let go of: for a large file this
//   costs far less than a rename over the old file. A file whose header does not fit its length is
//   started afresh, as an empty one is.
//   An IPv6 client is counted by its prefix instead of its IP key, in the
//   prefix store "tracking_ipv6" (prefix_store.h), under the same lock; the
//   IP section of "tracking" then gains no record, and its other records
//   are copied or left out as always.
// DIAGNOSTICS
//   record_rejection gives the step that failed (the open or the lock,
//   the length, the buffers, the write of the new file) with errno, and
//   always the clock value that it read first; it writes no log line
//   itself.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vorlix {

struct TrackingKeys {
    std::uint32_t client_ip = 0;
    std::string_view ip_line_rest;
    std::string_view sender;
    // An IPv6 client's prefix key ("[2001:db8:1:2::/64]", ipv6_prefix.h);
    // when set, the rejection makes no IP record for `client_ip` and is
    // counted under this key in the prefix store instead.
    std::string_view ipv6_prefix = {};
};

struct TrackingRebuild {
    std::string content;           // the new file content
    std::array<bool, 3> banned{};  // per section: IP, domain, address
    bool started_afresh = false;   // the old header did not fit its length
};

TrackingRebuild rebuild_tracking(std::string_view old, const TrackingKeys& keys, double now,
                                 std::int32_t Bombing_Amount, std::int32_t Bombing_time);

enum class TrackingStep { ok, open, size, buffer, write };

struct TrackingResult {
    TrackingStep failed = TrackingStep::ok;
    int error = 0;        // errno of the failed step
    std::time_t now = 0;  // the clock, read once at the start of the call
};

TrackingResult record_rejection(const TrackingKeys& keys, std::int32_t Bann_Time,
                                std::int32_t Bombing_Amount, std::int32_t Bombing_time);

// An IPv4 client's rejection.
TrackingResult record_rejection(std::uint32_t client_ip, std::string_view ip_line_rest,
                                std::string_view sender, std::int32_t Bann_Time,
                                std::int32_t Bombing_Amount, std::int32_t Bombing_time);

}  // namespace vorlix
