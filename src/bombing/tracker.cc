#include "bombing/tracker.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <exception>

#include "bombing/blacklist.h"
#include "bombing/prefix_store.h"
#include "bombing/recent_times.h"
#include "bombing/tracking_layout.h"
#include "platform/locked_file.h"
#include "platform/platform.h"
#include "platform/replacement.h"

namespace vorlix {

namespace {

constexpr const char* tracking_name = "tracking";

// Where the new content goes: kept in memory, or written to the new file
// in blocks of about `block_size` bytes, so that a large file is never
// held twice in memory and the block stays in the processor's cache.
class Output {
  public:
    static constexpr std::size_t block_size = std::size_t{256} * 1024;

    Output(platform::Replacement* file, std::size_t expected) : file_(file) {
        buffer_.reserve(file_ ? 2 * block_size : expected);
    }

    std::uint64_t position() const { return flushed_ + buffer_.size(); }
    std::string& buffer() { return buffer_; }

    // Bytes copied as they are; a large block goes to the file straight
    // from the old file's bytes.
    void put(std::string_view bytes) {
        if (file_ && bytes.size() >= block_size) {
            flush();
            write(bytes);
        } else {
            buffer_.append(bytes);
        }
    }

    // Text records that stood at `old_at` in the old file, copied as one
    // block; each one's end offset then moves by the distance between its
    // old place and its new one (modulo 2^32, as every offset is stored).
    void put_moved(std::string_view records, std::uint64_t old_at) {
        const std::uint64_t distance = position() - old_at;
        if (distance == 0) return put(records);
        const std::size_t base = buffer_.size();
        buffer_.append(records);
        char* moved = buffer_.data() + base;
        for (std::uint64_t at = 0; at < records.size();) {
            const std::uint64_t end = le32_at(records, at);
            set_le32(moved + at, end + distance);
            at = end - old_at;
        }
    }

    // Called between records.
    void step() {
        if (file_ && buffer_.size() >= block_size) flush();
    }

    void set_header(std::string_view header) {
        if (flushed_ == 0) {
            buffer_.replace(0, header.size(), header);
            flush();
        } else {
            flush();
            if (ok_ && !file_->write_at(0, header)) ok_ = false;
        }
    }

    bool ok() const { return ok_; }
    std::string take() { return std::move(buffer_); }

  private:
    void flush() {
        if (!file_) return;
        write(buffer_);
        buffer_.clear();
    }
    void write(std::string_view bytes) {
        if (ok_ && !file_->write(bytes)) ok_ = false;
        flushed_ += bytes.size();
    }

    platform::Replacement* file_;
    std::string buffer_;
    std::uint64_t flushed_ = 0;
    bool ok_ = true;
};

// Builds the new content while walk_tracking shows the old records: the
// first record of each section's key is counted and rebuilt, the others
// are copied with their bytes when one of their times is recent, and a
// section without the key gains a record at its end. Nothing is allocated
// per record: neighbours that are kept are copied as one block, and only
// their end offsets are then written anew.
class Rebuilder {
  public:
    // Without `count_ip`, the IP section is rebuilt without a key of its
    // own: its records are copied or left out, and none is added.
    Rebuilder(std::string_view old, const std::array<std::string_view, 3>& keys, bool count_ip,
              double now, std::int32_t Bombing_Amount, std::int32_t Bombing_time, Output& out)
        : old_(old),
          keys_(keys),
          now_bits_(std::bit_cast<std::uint64_t>(now)),
          amount_(Bombing_Amount),
          recent_test_(now, Bombing_time),
          out_(out) {
        out_.buffer().append(tracking_header_size, '\0');
        found_[ip_section] = !count_ip;
    }

    void begin(TrackingSection section) {
        header_[2 * section] = out_.position();
        count_ = 0;
    }

    void record(TrackingSection section, const TrackingRecordView& record) {
        if (!found_[section] && same_key(record.key, keys_[section])) {
            found_[section] = true;
            flush_run(section);
            count_own(section, record);
        } else if (any_recent(record.times)) {
            ++count_;
            extend_run(section, record.bytes);
        }
    }

    void end(TrackingSection section) {
        flush_run(section);
        if (!found_[section]) add_record(section, {});
        header_[2 * section + 1] = count_;
    }

    std::array<bool, 3> finish() {
        std::string header;
        for (std::uint64_t field : header_) put_le32(header, field);
        out_.set_header(header);
        return banned_;
    }

  private:
    // Most keys differ from the current one in their length or their
    // first byte, which is compared before the rest.
    static bool same_key(std::string_view stored, std::string_view key) {
        return stored.size() == key.size() && (key.empty() || stored[0] == key[0]) && stored == key;
    }

    bool any_recent(std::string_view times) const {
        // The newest time is the last one; look there first.
        for (std::size_t at = times.size(); at >= 8; at -= 8)
            if (recent_test_(le64_at(times, at - 8))) return true;
        return false;
    }

    // Runs are copied while their bytes are still in the processor's cache.
    static constexpr std::size_t run_size = std::size_t{32} * 1024;

    // A kept record joins the run of kept records before it when it
    // follows the last one directly; a run of a block's size is copied.
    void extend_run(TrackingSection section, std::string_view bytes) {
        if (run_.data() + run_.size() != bytes.data()) {
            flush_run(section);
            run_ = bytes;
        } else {
            run_ = std::string_view(run_.data(), run_.size() + bytes.size());
        }
        if (run_.size() >= (section == ip_section ? Output::block_size : run_size))
            flush_run(section);
    }

    // IP records hold no offsets and keep their bytes; text records hold
    // the offset of their end, which moves with them.
    void flush_run(TrackingSection section) {
        if (run_.empty()) return;
        if (section == ip_section)
            out_.put(run_);
        else
            out_.put_moved(run_, static_cast<std::uint64_t>(run_.data() - old_.data()));
        run_ = {};
        out_.step();
    }

    // The key's own record: its recent times, oldest first, are counted
    // and kept, the others dropped; the count reaching `Bombing_Amount`
    // bans the key at once and removes the record. A record that ends
    // with as many recent times as `Bombing_Amount` (only possible when it
    // is 0 or less) is removed without a ban.
    void count_own(TrackingSection section, const TrackingRecordView& record) {
        recent_.clear();
        for (std::size_t at = 0; at < record.times.size(); at += 8) {
            if (!recent_test_(le64_at(record.times, at))) continue;
            recent_.push_back(record.times.substr(at, 8));
            if (static_cast<std::int64_t>(recent_.size()) >= amount_) {
                banned_[section] = true;
                return;
            }
        }
        if (static_cast<std::int64_t>(recent_.size()) >= amount_) return;
        add_record(section, recent_);
    }

    // A record of the section's key with `times` and then now.
    void add_record(TrackingSection section, const std::vector<std::string_view>& times) {
        ++count_;
        std::string& out = out_.buffer();
        const std::string_view key = keys_[section];
        const std::uint64_t size = 8 * (times.size() + 1);
        if (section == ip_section)
            put_le32(out, times.size() + 1);
        else
            put_le32(out, out_.position() + 4 + key.size() + 1 + size);
        out.append(key);
        if (section != ip_section) out.push_back('\0');
        for (std::string_view time : times) out.append(time);
        put_le64(out, now_bits_);
        out_.step();
    }

    std::string_view old_;
    std::array<std::string_view, 3> keys_;
    std::uint64_t now_bits_;
    std::int32_t amount_;
    RecentTest recent_test_;
    Output& out_;
    std::array<std::uint64_t, 6> header_{};
    std::uint64_t count_ = 0;
    std::array<bool, 3> found_{};
    std::array<bool, 3> banned_{};
    std::string_view run_;                  // kept records waiting to be copied
    std::vector<std::string_view> recent_;  // the own record's kept times
};

// A key text ends at its first NUL, as the file stores it.
std::string_view text_key(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// The new content, written to `file` (or, without one, kept in
// `content`), with the bans that it decided.
TrackingRebuild rebuild_into(std::string_view old, const TrackingKeys& keys, double now,
                             std::int32_t Bombing_Amount, std::int32_t Bombing_time,
                             platform::Replacement* file, bool& written) {
    const std::string ip = ip_key(keys.client_ip);
    const std::array<std::string_view, 3> section_keys{ip, text_key(keys.ip_line_rest),
                                                       text_key(keys.sender)};
    const bool count_ip = keys.ipv6_prefix.empty();
    TrackingRebuild result;
    {
        Output out(file, old.size() + 64 + section_keys[1].size() + section_keys[2].size());
        Rebuilder rebuilder(old, section_keys, count_ip, now, Bombing_Amount, Bombing_time, out);
        if (!old.empty() && walk_tracking(old, rebuilder)) {
            result.banned = rebuilder.finish();
            result.content = out.take();
            written = out.ok();
            return result;
        }
    }
    // Not a file that fits its header: what was written of it goes.
    written = file == nullptr || file->restart();
    Output out(file, 128);
    Rebuilder fresh(old, section_keys, count_ip, now, Bombing_Amount, Bombing_time, out);
    for (TrackingSection section : {ip_section, domain_section, address_section}) {
        fresh.begin(section);
        fresh.end(section);
    }
    result.banned = fresh.finish();
    result.content = out.take();
    result.started_afresh = !old.empty();
    written = written && out.ok();
    return result;
}

}  // namespace

TrackingRebuild rebuild_tracking(std::string_view old, const TrackingKeys& keys, double now,
                                 std::int32_t Bombing_Amount, std::int32_t Bombing_time) {
    bool written = false;
    return rebuild_into(old, keys, now, Bombing_Amount, Bombing_time, nullptr, written);
}

TrackingResult record_rejection(std::uint32_t client_ip, std::string_view ip_line_rest,
                                std::string_view sender, std::int32_t Bann_Time,
                                std::int32_t Bombing_Amount, std::int32_t Bombing_time) {
    return record_rejection({client_ip, ip_line_rest, sender, {}}, Bann_Time, Bombing_Amount,
                            Bombing_time);
}

TrackingResult record_rejection(const TrackingKeys& keys, std::int32_t Bann_Time,
                                std::int32_t Bombing_Amount, std::int32_t Bombing_time) {
    TrackingResult result;
    result.now = platform::now();
    // The lock belongs to the open: a file that cannot be locked cannot be
    // rebuilt safely, and counts as one that cannot be opened.
    struct stat held {};
    platform::Fd file = platform::open_locked(tracking_name, held, result.error);
    if (!file.valid()) {
        result.failed = TrackingStep::open;
        return result;
    }
    platform::LockedBytes old;
    platform::ReadStep read = platform::read_locked(file.get(), held, old, result.error);
    if (read != platform::ReadStep::ok) {
        result.failed =
            read == platform::ReadStep::size ? TrackingStep::size : TrackingStep::buffer;
        return result;
    }
    // The new file is written while the old one is read. When it cannot
    // be made, the content is still built in memory, for the bans.
    int begin_error = 0;
    platform::Replacement replacement = platform::begin_replacement_beside(
        tracking_name, held, begin_error, platform::StaleTemporaries::keep);
    TrackingRebuild rebuild;
    bool written = false;
    // The prefix store first: a failure there leaves "tracking" to be
    // rebuilt as always, and is reported unless "tracking" fails too.
    int prefix_error = 0;
    try {
        if (!keys.ipv6_prefix.empty()) {
            bool banned = false;
            prefix_error =
                update_prefix_store(keys.ipv6_prefix, held, static_cast<double>(result.now),
                                    Bombing_Amount, Bombing_time, banned);
            if (banned) write_ipv6_ban(keys.ipv6_prefix, Bann_Time);
        }
        rebuild = rebuild_into(old.view(), keys, static_cast<double>(result.now), Bombing_Amount,
                               Bombing_time, replacement.valid() ? &replacement : nullptr, written);
    } catch (const std::exception&) {
        platform::abandon_replacement(replacement);
        result.failed = TrackingStep::buffer;
        result.error = ENOMEM;
        return result;
    }
    if (rebuild.banned[ip_section]) write_ip_ban(keys.client_ip, Bann_Time);
    if (rebuild.banned[domain_section]) write_domain_ban(keys.ip_line_rest, Bann_Time);
    if (rebuild.banned[address_section]) write_sender_ban(keys.sender, Bann_Time);
    // The old file stays whole when the new one cannot be written.
    if (!replacement.valid() || !written) {
        result.failed = TrackingStep::write;
        result.error = replacement.valid() ? replacement.error : begin_error;
        platform::abandon_replacement(replacement);
        return result;
    }
    std::string set_aside;
    if (int error = platform::exchange_replacement(replacement, tracking_name, set_aside)) {
        result.error = error;
        result.failed = TrackingStep::write;
    } else if (prefix_error != 0) {
        result.error = prefix_error;
        result.failed = TrackingStep::write;
    }
    // The old content and the leftovers of killed runs go once the lock is
    // let go of, so that the next run waits for neither.
    file.reset();
    if (!set_aside.empty()) platform::delete_file(set_aside);
    platform::clear_stale_temporaries_beside(tracking_name);
    return result;
}

}  // namespace vorlix
