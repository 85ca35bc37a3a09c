// NAME
//   tracking_file - writes tracking-file bytes for tests
// SYNOPSIS
//   tracking_bytes(sections), recent_time_bits(seconds_ago)
// DESCRIPTION
//   The filter rebuilds its tracking file from the old bytes and never
//   writes one from records; tests that need a tracking file of their own
//   (many records, chosen keys and times) build it here, in the layout of
//   bombing/tracking_layout.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "bombing/tracking_layout.h"

namespace vorlix::testing {

inline std::string tracking_bytes(const TrackingSections& sections) {
    std::string body;
    std::uint64_t offsets[3] = {};
    for (std::size_t s = 0; s < 3; ++s) {
        offsets[s] = tracking_header_size + body.size();
        for (const TrackRecord& record : sections[s]) {
            if (s == ip_section) {
                put_le32(body, record.times.size());
                body += record.key;
            } else {
                put_le32(body, tracking_header_size + body.size() + 4 + record.key.size() + 1 +
                                   8 * record.times.size());
                body += record.key;
                body.push_back('\0');
            }
            for (std::uint64_t time : record.times) put_le64(body, time);
        }
    }
    std::string out;
    for (std::size_t s = 0; s < 3; ++s) {
        put_le32(out, offsets[s]);
        put_le32(out, sections[s].size());
    }
    return out + body;
}

// The binary64 bits of the time `seconds_ago` seconds before now.
inline std::uint64_t recent_time_bits(long seconds_ago) {
    double when = static_cast<double>(std::time(nullptr) - seconds_ago);
    std::uint64_t bits;
    std::memcpy(&bits, &when, sizeof bits);
    return bits;
}

}  // namespace vorlix::testing
