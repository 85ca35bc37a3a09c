/*
 * Splits the bytes of a growing file into ban records with a small state machine that can be cut
 * off at any byte. read passes key bytes to key_bytes until a NUL, then matches a tail of fixed
 * length byte by byte; end_record judges the complete record and hands it to the sink or to
 * malformed. start_ marks the record in progress, so offset() stays behind an unfinished one. Call
 * finish after the last read, because a malformed stretch is held back in case it goes on.
 */
#include "bans/ban_file.h"

#include <bit>
#include <cmath>
#include <utility>

namespace vorlix::bans {

namespace {

constexpr std::string_view terminator = "\r\r\n\r\n";
constexpr std::size_t time_chars = 12;
constexpr std::size_t tail_size = time_chars + terminator.size();

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Whether `c` can stand at place `i` of what follows the NUL.
bool fits_tail(std::size_t i, char c) {
    if (i < time_chars - 1) return base64_value(c) >= 0;
    if (i == time_chars - 1) return c == '=';
    return c == terminator[i - time_chars];
}

}  // namespace

std::optional<double> decode_ban_time(std::string_view text) {
    if (text.size() != time_chars || text.back() != '=') return std::nullopt;
    std::uint64_t bits = 0;
    int got = 0;
    std::uint32_t group = 0;
    std::size_t byte = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        int value = base64_value(text[i]);
        if (value < 0) return std::nullopt;
        // Old bits fall off the top of group; only the low `got` bits and the six new ones are
        // still needed.
        group = (group << 6) | static_cast<std::uint32_t>(value);
        got += 6;
        if (got >= 8) {
            got -= 8;
            // The first byte decoded is the lowest: "AAAAAAAA8D8=" gives six zero bytes, then f0
            // and 3f, so bits is 0x3ff0000000000000, the time 1.
            if (byte < 8) bits |= static_cast<std::uint64_t>((group >> got) & 0xff) << (8 * byte);
            ++byte;
        }
    }
    // Eleven characters carry 66 bits: 8 bytes and two bits that must be 0.
    if (byte != 8 || (group & ((1u << got) - 1)) != 0) return std::nullopt;
    double time = std::bit_cast<double>(bits);
    // signbit also refuses minus zero, which a comparison with 0 would let through.
    if (!std::isfinite(time) || std::signbit(time) || time != std::floor(time)) return std::nullopt;
    return time;
}

BanRecordReader::BanRecordReader(std::uint64_t offset, RecordSink take, IssueSink note)
    : take_(std::move(take)), note_(std::move(note)), position_(offset), start_(offset) {}

void BanRecordReader::begin_record(std::uint64_t at) {
    start_ = at;
    key_.clear();
    key_end_.clear();
    in_key_ = true;
    key_too_long_ = key_has_break_ = false;
    tail_.clear();
}

// Adjoining stretches merge: when the bad record begins where the open stretch ended, only the end
// moves, and the first offset and reason stay. Otherwise any open stretch is given out first and a
// new one begins.
void BanRecordReader::malformed(std::string_view what, std::uint64_t resume) {
    if (!issue_open_ || open_issue_end_ != start_) {
        finish();
        issue_open_ = true;
        open_issue_.offset = start_;
        open_issue_.what = what;
    }
    open_issue_end_ = resume;
    begin_record(resume);
}

void BanRecordReader::finish() {
    if (issue_open_) note_(open_issue_);
    issue_open_ = false;
}

void BanRecordReader::key_bytes(std::string_view bytes) {
    if (!key_too_long_ && key_.size() + bytes.size() > max_key_length) {
        key_too_long_ = true;
        // clear would keep the capacity; the swap frees it, and later bytes of this key are
        // tracked in key_end_ alone.
        std::string().swap(key_);
    }
    if (!key_too_long_) key_.append(bytes);
    // Kept up even for a key that is too long, so that read still finds a terminator inside it,
    // including one split between two chunks.
    key_end_.append(
        bytes.substr(bytes.size() > terminator.size() ? bytes.size() - terminator.size() : 0));
    if (key_end_.size() > terminator.size()) key_end_.erase(0, key_end_.size() - terminator.size());
}

void BanRecordReader::end_record() {
    std::optional<double> time = decode_ban_time(std::string_view(tail_).substr(0, time_chars));
    std::uint64_t next = position_;  // set by read to the byte after the record
    if (key_too_long_)
        malformed("a key longer than " + std::to_string(max_key_length) + " bytes", next);
    else if (key_has_break_)
        malformed("a key holds a line break", next);
    else if (!time)
        malformed("the ban time is not a whole count of seconds since 1970", next);
    else {
        // An open stretch lies before this record, so it is given out first and the sinks see the
        // order of the file.
        finish();
        take_(BanRecord{std::move(key_), *time, start_});
        begin_record(next);
    }
}

void BanRecordReader::read(std::string_view bytes) {
    const std::uint64_t base = position_;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (!in_key_) {
            char c = bytes[i];
            if (!fits_tail(tail_.size(), c)) {
                // Cut short by what follows: read again from this byte on.
                malformed(tail_.size() < time_chars ? "the ban time is not base64 text"
                                                    : "the record does not end in CR CR LF CR LF",
                          base + i);
                // i stays put, so the byte that did not fit is read again as the first of a new
                // record.
                continue;
            }
            tail_.push_back(c);
            ++i;
            if (tail_.size() == tail_size) {
                position_ = base + i;
                end_record();
            }
            continue;
        }
        // The length 3 is needed: without it the string would end at its leading NUL.
        std::size_t end = bytes.find_first_of(std::string_view("\0\r\n", 3), i);
        key_bytes(bytes.substr(i, (end == std::string_view::npos ? bytes.size() : end) - i));
        if (end == std::string_view::npos) break;
        char c = bytes[end];
        i = end + 1;
        if (c == '\0') {
            in_key_ = false;
            continue;
        }
        // key_ is also empty after an overlong key was dropped, and a break there is not a stray
        // one.
        if (key_.empty() && !key_too_long_) {
            // No key begins with a line break, not even one still being
            // written: it is a stray byte, or the end of the stretch before.
            malformed("a line break where a record begins", base + i);
            continue;
        }
        key_has_break_ = true;
        key_bytes(std::string_view(&c, 1));
        if (key_end_ == terminator) malformed("a key holds a line break", base + i);
    }
    position_ = base + bytes.size();
}

BanFileRead read_ban_records(std::string_view bytes) {
    BanFileRead read;
    BanRecordReader reader(
        0, [&](const BanRecord& record) { read.records.push_back(record); },
        [&](const BanFileIssue& issue) { read.issues.push_back(issue); });
    reader.read(bytes);
    reader.finish();
    read.consumed = reader.offset();
    return read;
}

}  // namespace vorlix::bans
