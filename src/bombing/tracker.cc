#include "bombing/tracker.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <exception>
#include <optional>

#include "bombing/blacklist.h"
#include "bombing/tracking_layout.h"
#include "platform/locked_file.h"
#include "platform/platform.h"

namespace vorlix {

namespace {

constexpr const char* tracking_name = "tracking";

// The age in whole hours, the fraction dropped, compared in floating
// point so that no stored value can overflow a conversion. A stored value
// that is not a number is never recent; a time in the future is.
bool is_recent(std::uint64_t stored, double now, std::int32_t Bombing_time) {
    double age = std::trunc((now - std::bit_cast<double>(stored)) / 3600.0);
    return age < static_cast<double>(Bombing_time);
}

struct Walk {
    bool banned = false;
    std::vector<std::uint64_t> recent;
};

// The times of the current key's record, oldest first: the recent ones
// are counted, the others dropped; the count reaching `Bombing_Amount`
// bans the key at once.
Walk walk_times(const std::vector<std::uint64_t>& times, double now, std::int32_t Bombing_Amount,
                std::int32_t Bombing_time) {
    Walk walk;
    for (std::uint64_t time : times) {
        if (!is_recent(time, now, Bombing_time)) continue;
        walk.recent.push_back(time);
        if (static_cast<std::int64_t>(walk.recent.size()) >= Bombing_Amount) {
            walk.banned = true;
            break;
        }
    }
    return walk;
}

// Counts this rejection in one section; true when it bans the key. Only
// the first record of the key counts; any later one is copied unchanged.
bool update_section(std::vector<TrackRecord>& records, const std::string& key, double now,
                    std::int32_t Bombing_Amount, std::int32_t Bombing_time) {
    const std::uint64_t now_bits = std::bit_cast<std::uint64_t>(now);
    auto record = std::find_if(records.begin(), records.end(),
                               [&](const TrackRecord& r) { return r.key == key; });
    if (record == records.end()) {
        records.push_back({key, {now_bits}});
        return false;
    }
    Walk walk = walk_times(record->times, now, Bombing_Amount, Bombing_time);
    // A key that is banned, or (with a `Bombing_Amount` of 0 or less) has
    // no recent time left, loses its record.
    if (walk.banned || static_cast<std::int64_t>(walk.recent.size()) >= Bombing_Amount) {
        records.erase(record);
        return walk.banned;
    }
    record->times = std::move(walk.recent);
    record->times.push_back(now_bits);
    return false;
}

// A key text ends at its first NUL, as the file stores it.
std::string text_key(std::string_view text) {
    return std::string(text.substr(0, text.find('\0')));
}

}  // namespace

TrackingRebuild rebuild_tracking(std::string_view old, const TrackingKeys& keys, double now,
                                 std::int32_t Bombing_Amount, std::int32_t Bombing_time) {
    TrackingRebuild result;
    std::optional<TrackingSections> sections;
    if (!old.empty()) sections = parse_tracking(old);
    if (!sections) {
        result.started_afresh = !old.empty();
        sections.emplace();
    }
    const std::array<std::string, 3> section_keys{
        ip_key(keys.client_ip), text_key(keys.ip_line_rest), text_key(keys.sender)};
    for (std::size_t s = 0; s < section_keys.size(); ++s)
        result.banned[s] =
            update_section((*sections)[s], section_keys[s], now, Bombing_Amount, Bombing_time);
    result.content = write_tracking(*sections);
    return result;
}

TrackingResult record_rejection(std::uint32_t client_ip, std::string_view ip_line_rest,
                                std::string_view sender, std::int32_t Bann_Time,
                                std::int32_t Bombing_Amount, std::int32_t Bombing_time) {
    TrackingResult result;
    result.now = platform::now();
    // The lock belongs to the open: a file that cannot be locked cannot be
    // rebuilt safely, and counts as one that cannot be opened.
    platform::Fd file = platform::open_locked(tracking_name, result.error);
    if (!file.valid()) {
        result.failed = TrackingStep::open;
        return result;
    }
    std::string old;
    platform::ReadStep read = platform::read_whole(file.get(), old, result.error);
    if (read != platform::ReadStep::ok) {
        result.failed =
            read == platform::ReadStep::size ? TrackingStep::size : TrackingStep::buffer;
        return result;
    }
    TrackingRebuild rebuild;
    try {
        rebuild = rebuild_tracking(old, {client_ip, ip_line_rest, sender},
                                   static_cast<double>(result.now), Bombing_Amount, Bombing_time);
    } catch (const std::exception&) {
        result.failed = TrackingStep::buffer;
        result.error = ENOMEM;
        return result;
    }
    if (rebuild.banned[ip_section]) write_ip_ban(client_ip, Bann_Time);
    if (rebuild.banned[domain_section]) write_domain_ban(ip_line_rest, Bann_Time);
    if (rebuild.banned[address_section]) write_sender_ban(sender, Bann_Time);
    // A failed write is not reported, as the file's only reader is the
    // next run, which starts a file that does not fit afresh.
    platform::write_from_start(file.get(), rebuild.content);
    return result;
}

}  // namespace vorlix
