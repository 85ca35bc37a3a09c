/*
 * Gathers the records that walk_tracking shows as views into owned copies, so that the parsed
 * sections can outlive the bytes they came from.
 */
#include "bombing/tracking_layout.h"

namespace vorlix {

namespace {

struct Collector {
    TrackingSections sections;
    void begin(TrackingSection) {}
    void end(TrackingSection) {}
    void record(TrackingSection section, const TrackingRecordView& view) {
        TrackRecord record;
        record.key = std::string(view.key);
        // walk_tracking passes whole 8-byte times, so the step of 8 ends exactly at the size: 16
        // bytes give times at 0 and 8.
        for (std::size_t at = 0; at < view.times.size(); at += 8)
            record.times.push_back(le64_at(view.times, at));
        sections[section].push_back(std::move(record));
    }
};

}  // namespace

std::string ip_key(std::uint32_t client_ip) {
    std::string key;
    put_le32(key, client_ip);
    return key;
}

std::optional<TrackingSections> parse_tracking(std::string_view bytes) {
    Collector collector;
    if (!walk_tracking(bytes, collector)) return std::nullopt;
    return std::move(collector.sections);
}

}  // namespace vorlix
