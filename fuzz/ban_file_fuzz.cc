// The ban consumer's reader of the filter's blacklist files: whatever the
// bytes, the chunks they come in, or where a pass stopped and the next one
// took over, it gives the same sound records and the same malformed
// stretches, and never more than what the bytes hold.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bans/ban_file.h"
#include "fuzz_support.h"

using namespace vorlix;

namespace {

struct Read {
    std::vector<bans::BanRecord> records;
    std::vector<bans::BanFileIssue> issues;
    std::uint64_t consumed = 0;
};

// `bytes` from `offset` on, `chunk` bytes at a time, appended to `read`.
void read_from(std::string_view bytes, std::uint64_t offset, std::size_t chunk, Read& read) {
    bans::BanRecordReader reader(
        offset, [&](const bans::BanRecord& record) { read.records.push_back(record); },
        [&](const bans::BanFileIssue& issue) { read.issues.push_back(issue); });
    for (std::size_t at = offset; at < bytes.size(); at += chunk)
        reader.read(bytes.substr(at, chunk));
    reader.finish();
    read.consumed = reader.offset();
}

bool same(const Read& a, const Read& b) {
    if (a.records.size() != b.records.size() || a.issues.size() != b.issues.size() ||
        a.consumed != b.consumed)
        return false;
    for (std::size_t i = 0; i < a.records.size(); ++i)
        if (a.records[i].key != b.records[i].key || a.records[i].time != b.records[i].time ||
            a.records[i].offset != b.records[i].offset)
            return false;
    for (std::size_t i = 0; i < a.issues.size(); ++i)
        if (a.issues[i].offset != b.issues[i].offset) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    std::size_t chunk = input.byte() % 64 + 1;
    std::size_t split = input.byte();
    std::string_view bytes = input.rest();

    Read whole;
    read_from(bytes, 0, bytes.size() + 1, whole);
    fuzz::check(whole.consumed <= bytes.size(), "the next pass starts within the bytes");
    std::uint64_t last = 0;
    for (const bans::BanRecord& record : whole.records) {
        fuzz::check(record.offset >= last && record.offset < whole.consumed,
                    "records in order, before the next pass's start");
        fuzz::check(
            record.key.size() <= bans::max_key_length && record.key.find('\0') == std::string::npos,
            "a key of at most the limit, without its NUL");
        fuzz::check(std::isfinite(record.time) && record.time >= 0 &&
                        record.time == std::floor(record.time),
                    "a time of whole seconds");
        last = record.offset + 1;
    }

    Read chunked;
    read_from(bytes, 0, chunk, chunked);
    fuzz::check(same(whole, chunked), "chunks give what the whole gives");

    // One pass over a file cut at `split`, the next over the whole file
    // from where the first stopped.
    Read passes;
    std::string_view cut = bytes.substr(0, std::min(split, bytes.size()));
    read_from(cut, 0, chunk, passes);
    read_from(bytes, passes.consumed, chunk, passes);
    fuzz::check(passes.records.size() == whole.records.size() && passes.consumed == whole.consumed,
                "two passes give the records of one");
    for (std::size_t i = 0; i < whole.records.size(); ++i)
        fuzz::check(passes.records[i].key == whole.records[i].key &&
                        passes.records[i].offset == whole.records[i].offset,
                    "two passes give the same records");
    return 0;
}
