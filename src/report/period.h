// NAME
//   period - the times of the log and the period of a report
// SYNOPSIS
//   TimeKey, run_time_key(line), date_line_key(text), parse_period_bound(text, now),
//   key_text(key), key_hour(key), key_day(key)
// DESCRIPTION
//   The filter log holds local times as text: the run's timestamp on a
//   line of its own ("Thu Dec 31 15:00:18 2026", the C library's asctime
//   form) and, in a run with the message file alone, the message's own
//   "Date:" value ("Tue, 22 Dec 2026 09:12:03 +0100"). A TimeKey is a
//   local time as the number YYYYMMDDhhmmss, so that times compare
//   without a time-zone conversion for every block; 0 is "no time".
//   parse_period_bound reads --since and --until: "2026-12-31",
//   "2026-12-31 15:00", "2026-12-31T15:00:30", or an age before `now`
//   ("24h", "7d", "90m").
// DIAGNOSTICS
//   Every parser gives 0 for a text it cannot read.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace vorlix::report {

using TimeKey = std::int64_t;

// The key of a line that is a run's timestamp; 0 for any other line
// (known at once for nearly every line, which is how it is mostly called:
// read_run_time reads a line in full).
TimeKey read_run_time(std::string_view line);
inline TimeKey run_time_key(std::string_view line) {
    if (line.size() != 24 || line[13] != ':' || line[16] != ':') return 0;
    return read_run_time(line);
}
// The key of an RFC 5322 date, turned into local time; 0 when unreadable.
TimeKey date_line_key(std::string_view text);
TimeKey key_of(std::time_t time);

// `until` bounds are inclusive of the whole minute or day they name.
enum class Bound { since, until };
TimeKey parse_period_bound(std::string_view text, std::time_t now, Bound bound);

std::string key_text(TimeKey key);  // "2026-12-31 15:00:18"
inline int key_hour(TimeKey key) {
    return static_cast<int>(key / 10000 % 100);
}
inline std::int64_t key_day(TimeKey key) {
    return key / 1000000;
}

}  // namespace vorlix::report
