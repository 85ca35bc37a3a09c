/*
 * Counts one rejection by rebuilding the whole store in a single pass over its old bytes. The walk
 * hands each old record to a rebuilder, which copies it, drops it or, for the key at hand, counts
 * it; finishing adds a key that was not met and fills in the header. Parsing uses the same walk
 * with a visitor that only collects. The update reads, rebuilds in memory and then replaces the
 * file, so two runs without the caller's lock could each start from the same old content and lose
 * a count.
 */
#include "bombing/prefix_store.h"

#include <cerrno>

#include "bombing/recent_times.h"
#include "platform/platform.h"
#include "platform/replacement.h"

namespace vorlix {

namespace {

constexpr std::uint64_t prefix_header_size = 8;

// Shows the records of a store whose header fits its bytes to `visitor`;
// false as soon as it does not.
template <class Visitor>
bool walk_prefix_store(std::string_view bytes, Visitor& visitor) {
    // The size is tested before the first read, so a store shorter than its header is refused, not
    // read past its end.
    if (bytes.size() < prefix_header_size || le32_at(bytes, 0) != prefix_header_size) return false;
    // A walk that ends anywhere but at the last byte counts as a misfit. The visitor may have
    // received records by then, so its state must be thrown away on false.
    return tracking_detail::walk_text_section(bytes, prefix_section, prefix_header_size,
                                              le32_at(bytes, 4), bytes.size(),
                                              visitor) == bytes.size();
}

class PrefixRebuilder {
  public:
    PrefixRebuilder(std::string_view key, double now, std::int32_t Bombing_Amount,
                    std::int32_t Bombing_time)
        : key_(key),
          now_bits_(std::bit_cast<std::uint64_t>(now)),
          amount_(Bombing_Amount),
          recent_(now, Bombing_time) {
        // Room for the header comes first so that the size of the output is also the file offset
        // of the next record.
        out_.append(prefix_header_size, '\0');
    }

    void record(TrackingSection, const TrackingRecordView& record) {
        // Only the first record of the key is counted; a later duplicate is treated like any other
        // record.
        if (!found_ && record.key == key_) {
            found_ = true;
            count_own(record.times);
        } else if (any_recent(record.times)) {
            // The record moves: its end offset moves with it.
            const std::size_t at = out_.size();
            out_.append(record.bytes);
            set_le32(out_.data() + at, at + record.bytes.size());
            ++count_;
        }
    }

    PrefixRebuild finish() {
        // A new key gets a record holding just now, without a test against the amount, so a first
        // rejection does not ban even when the amount is 1.
        if (!found_) add_record({});
        set_le32(out_.data(), prefix_header_size);
        set_le32(out_.data() + 4, count_);
        return {std::move(out_), banned_, false};
    }

  private:
    bool any_recent(std::string_view times) const {
        // Times stand oldest first, so the search starts at the newest, the likeliest to be
        // recent.
        for (std::size_t at = times.size(); at >= 8; at -= 8)
            if (recent_(le64_at(times, at - 8))) return true;
        return false;
    }

    // The recent times are counted; reaching `Bombing_Amount` bans the key
    // and removes its record, as for an IP key.
    void count_own(std::string_view times) {
        std::string kept;
        std::int64_t count = 0;
        for (std::size_t at = 0; at < times.size(); at += 8) {
            if (!recent_(le64_at(times, at))) continue;
            kept.append(times.substr(at, 8));
            // The current rejection is not among the times counted: with an amount of 3, the
            // fourth rejection finds three recent times and bans. Returning here skips add_record,
            // which is what removes the record.
            if (++count >= amount_) {
                banned_ = true;
                return;
            }
        }
        // Reached with a true test only when the amount is 0 or less and no time was recent; the
        // record then goes without a ban.
        if (count >= amount_) return;
        add_record(kept);
    }

    void add_record(std::string_view times) {
        // The size is taken before the offset field is appended, hence the 4. A first record with
        // a 15-byte key and no older times ends at 8 + 4 + 15 + 1 + 0 + 8 = 36.
        const std::size_t end = out_.size() + 4 + key_.size() + 1 + times.size() + 8;
        put_le32(out_, end);
        out_.append(key_);
        out_.push_back('\0');
        out_.append(times);
        put_le64(out_, now_bits_);
        ++count_;
    }

    std::string_view key_;
    std::uint64_t now_bits_;
    std::int32_t amount_;
    RecentTest recent_;
    std::string out_;
    std::uint64_t count_ = 0;
    bool found_ = false;
    bool banned_ = false;
};

struct Collector {
    std::vector<TrackRecord> records;
    void record(TrackingSection, const TrackingRecordView& view) {
        TrackRecord record;
        record.key = std::string(view.key);
        for (std::size_t at = 0; at < view.times.size(); at += 8)
            record.times.push_back(le64_at(view.times, at));
        records.push_back(std::move(record));
    }
};

}  // namespace

PrefixRebuild rebuild_prefix_store(std::string_view old, std::string_view key, double now,
                                   std::int32_t Bombing_Amount, std::int32_t Bombing_time) {
    // A key text ends at its first NUL, as the file stores it.
    key = key.substr(0, key.find('\0'));
    {
        PrefixRebuilder rebuilder(key, now, Bombing_Amount, Bombing_time);
        if (!old.empty() && walk_prefix_store(old, rebuilder)) return rebuilder.finish();
    }
    // The failed walk may have left some records in the first rebuilder, so a new one starts from
    // nothing and yields this key's record alone.
    PrefixRebuild fresh = PrefixRebuilder(key, now, Bombing_Amount, Bombing_time).finish();
    fresh.started_afresh = !old.empty();
    return fresh;
}

std::optional<std::vector<TrackRecord>> parse_prefix_store(std::string_view bytes) {
    Collector collector;
    if (!walk_prefix_store(bytes, collector)) return std::nullopt;
    return std::move(collector.records);
}

int update_prefix_store(std::string_view key, const struct stat& like, double now,
                        std::int32_t Bombing_Amount, std::int32_t Bombing_time, bool& banned) {
    banned = false;
    platform::FileRead old = platform::read_file(prefix_store_name);
    // Just a missing file passes for an empty one. After another read error the function leaves
    // before writing, or a store that could not be read would be replaced by one with a single
    // record.
    if (old.failed != platform::ReadStep::ok &&
        !(old.failed == platform::ReadStep::open && old.error == ENOENT))
        return old.error;
    PrefixRebuild rebuild = rebuild_prefix_store(old.bytes, key, now, Bombing_Amount, Bombing_time);
    // The ban stands even when the new file cannot be written, as a ban
    // of "tracking" does.
    banned = rebuild.banned;
    int error = 0;
    platform::Replacement replacement = platform::begin_replacement_beside(
        prefix_store_name, like, error, platform::StaleTemporaries::keep);
    if (!replacement.valid()) return error;
    if (!replacement.write(rebuild.content)) {
        error = replacement.error;
        platform::abandon_replacement(replacement);
        return error;
    }
    return platform::commit_replacement(replacement, prefix_store_name);
}

}  // namespace vorlix
