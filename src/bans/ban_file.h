// NAME
//   ban_file - reading the temporary blacklist records that the filter appends
// SYNOPSIS
//   BanRecord, BanFileIssue, BanRecordReader, read_ban_records(bytes),
//   decode_ban_time(text)
// DESCRIPTION
//   A record on disk is the key, a NUL, twelve base64 characters (the 8
//   little-endian bytes of the ban time, a binary64 count of seconds since
//   1970) and CR CR LF CR LF. BanRecordReader takes a file's bytes in
//   chunks of any size and hands on each sound record, whatever the
//   chunks; it holds no more than one record of at most `max_key_length`
//   bytes of key. `offset` is where the next pass starts: after the last
//   whole record or malformed stretch. A record that the end of the bytes
//   cuts short is not malformed: a writer may be appending it right now,
//   so it is read again on the next pass.
// DIAGNOSTICS
//   A stretch that can never become a sound record is skipped and given as
//   a BanFileIssue (its first byte and why): a key with a line break or
//   longer than max_key_length, a line break where a record begins (no
//   key starts with one), characters that are not base64, a wrong
//   terminator, a time that is not a whole non-negative count of seconds.
//   Reading resumes after the terminator that ends such a record or, when
//   there is none where it belongs, at the first byte that cannot belong
//   to it (a record cut short by the next one). Stretches that follow each
//   other are given as one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::bans {

struct BanRecord {
    std::string key;
    double time = 0;
    std::uint64_t offset = 0;  // where it begins in its file
};

struct BanFileIssue {
    std::uint64_t offset = 0;
    std::string what;
};

inline constexpr std::size_t max_key_length = 64 * 1024;

class BanRecordReader {
  public:
    using RecordSink = std::function<void(const BanRecord&)>;
    using IssueSink = std::function<void(const BanFileIssue&)>;

    BanRecordReader(std::uint64_t offset, RecordSink take, IssueSink note);

    // The next bytes of the file, right after those read before.
    void read(std::string_view bytes);
    // Gives the malformed stretch that is still open, if any.
    void finish();

    std::uint64_t offset() const { return start_; }

  private:
    void begin_record(std::uint64_t at);
    void malformed(std::string_view what, std::uint64_t resume);
    void key_bytes(std::string_view bytes);
    void end_record();

    RecordSink take_;
    IssueSink note_;
    std::uint64_t position_;  // of the next byte given to read
    std::uint64_t start_;     // of the record being read
    std::string key_;
    std::string key_end_;  // the last bytes of the key, for a terminator inside it
    bool in_key_ = true;
    bool key_too_long_ = false;
    bool key_has_break_ = false;
    std::string tail_;
    bool issue_open_ = false;  // a malformed stretch that may go on
    BanFileIssue open_issue_;
    std::uint64_t open_issue_end_ = 0;
};

struct BanFileRead {
    std::vector<BanRecord> records;
    std::vector<BanFileIssue> issues;
    std::uint64_t consumed = 0;  // where the next pass starts
};

// All of `bytes` through a BanRecordReader.
BanFileRead read_ban_records(std::string_view bytes);

// The time of twelve base64 characters; nothing when they are not one.
std::optional<double> decode_ban_time(std::string_view text);

}  // namespace vorlix::bans
