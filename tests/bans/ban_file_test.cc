// The ban-file reader against records made by the filter's own writer,
// whole, torn at every byte, malformed, and given in chunks of any size.
#include "bans/ban_file.h"

#include <gtest/gtest.h>

#include "bombing/blacklist.h"
#include "harness/harness.h"
#include "platform/platform.h"

namespace vorlix::bans {
namespace {

using namespace std::string_literals;

// A record as it lies on disk (the filter writes its blacklists in text mode).
std::string on_disk(const std::string& key, double time) {
    return platform::to_text_mode(ban_record(key, time));
}

// The same key stands twice on purpose: the reader reports both records in file order and leaves
// duplicates to its caller.
TEST(BanFile, ReadsTheFiltersRecords) {
    std::string bytes = on_disk("[10.20.30.40]", 1e9) + on_disk("spam@example.org", 1766400000) +
                        on_disk("", 5) + on_disk("[10.20.30.40]", 1e9 + 7);
    BanFileRead read = read_ban_records(bytes);
    EXPECT_TRUE(read.issues.empty());
    EXPECT_EQ(read.consumed, bytes.size());
    ASSERT_EQ(read.records.size(), 4u);
    EXPECT_EQ(read.records[0].key, "[10.20.30.40]");
    EXPECT_EQ(read.records[0].time, 1e9);
    EXPECT_EQ(read.records[1].key, "spam@example.org");
    EXPECT_EQ(read.records[1].time, 1766400000.0);
    // An offset is the byte where a record begins, so the second record's is the length of the
    // first.
    EXPECT_EQ(read.records[1].offset, on_disk("[10.20.30.40]", 1e9).size());
    EXPECT_EQ(read.records[2].key, "");  // an empty key is a record; the pass passes it over
    EXPECT_EQ(read.records[3].time, 1e9 + 7);
    // A fixed text, because the checks above read what the writer made and would still pass if
    // both sides changed their encoding together.
    EXPECT_EQ(decode_ban_time("AAAAAGXNzUE="), 1e9);
}

TEST(BanFile, ATornLastRecordWaitsForTheNextPass) {
    std::string first = on_disk("[192.0.2.1]", 1e9);
    std::string second = on_disk("bomber@example.net", 1e9 + 60);
    // Cut 0 is a file that ends cleanly after the first record; the last cut lacks a single byte.
    // In each case consumed stops at the end of the first record, so that a later read from there
    // meets the second one whole.
    for (std::size_t cut = 0; cut < second.size(); ++cut) {
        BanFileRead read = read_ban_records(first + second.substr(0, cut));
        EXPECT_TRUE(read.issues.empty()) << "cut at " << cut;
        EXPECT_EQ(read.consumed, first.size()) << "cut at " << cut;
        ASSERT_EQ(read.records.size(), 1u) << "cut at " << cut;
    }
}

struct Malformed {
    const char* name;
    std::string record;
};

std::vector<Malformed> malformed_records() {
    // Drops the one-letter key and its NUL; a longer key here would need a larger count.
    std::string time = on_disk("k", 1e9).substr(2);  // the 12 characters and the line ends
    // Each entry must raise exactly one issue, since the tests below count them. The s suffix
    // keeps the bytes after an embedded NUL, which a plain literal would lose on its way into a
    // string.
    return {
        {"a key with a line break", "a\r\nb" + std::string(1, '\0') + time},
        {"a record cut short by the next one", "k\0AAAA"s},
        {"not base64", "k\0AAAA*AAAAAA=\r\r\n\r\n"s},
        {"LF line ends instead of the text mode's", "k\0AAAAAGXNzUE=\r\n\n"s},
        {"no padding", "k\0AAAAAGXNzUEA\r\r\n\r\n"s},
        {"not a count of seconds (NaN)", "k\0AAAAAAAA+H8=\r\r\n\r\n"s},
        {"a negative time", "k\0AAAAAGXNzcE=\r\r\n\r\n"s},
        {"a fractional time (0.5)", "k\0AAAAAAAA4D8=\r\r\n\r\n"s},
        {"a stray line without a NUL", "junk\r\r\n\r\n"s},
        {"a stray line break", "\r\n"s},
        {"a key longer than the limit", std::string(max_key_length + 1, 'x') + '\0' + time},
    };
}

// Each bad record lies between two good ones. The offset of the second good one shows that reading
// resumes at the exact byte where it begins, even when the bad record has no line end of its own,
// as with the one cut short.
TEST(BanFile, AMalformedRecordIsSkippedAndReadingGoesOn) {
    std::string before = on_disk("[192.0.2.1]", 1e9);
    std::string after = on_disk("[192.0.2.2]", 1e9 + 1);
    for (const Malformed& c : malformed_records()) {
        std::string bytes = before + c.record + after;
        BanFileRead read = read_ban_records(bytes);
        ASSERT_EQ(read.issues.size(), 1u) << c.name;
        EXPECT_EQ(read.issues[0].offset, before.size()) << c.name;
        ASSERT_EQ(read.records.size(), 2u) << c.name;
        EXPECT_EQ(read.records[0].key, "[192.0.2.1]") << c.name;
        EXPECT_EQ(read.records[1].key, "[192.0.2.2]") << c.name;
        EXPECT_EQ(read.records[1].offset, before.size() + c.record.size()) << c.name;
        EXPECT_EQ(read.consumed, bytes.size()) << c.name;
    }
}

// A pass reads a file in chunks: where they end changes nothing.
TEST(BanFile, ChunksOfAnySizeGiveTheSameRecords) {
    std::string bytes;
    // A good record before each malformed one keeps two bad ones from running together into a
    // single issue.
    for (const Malformed& c : malformed_records())
        bytes += on_disk("sender@example.org", 1e9) + c.record;
    // The last malformed record needs a good one after it as well; then come the first 9 bytes of
    // a record that never ends.
    bytes += on_disk("[192.0.2.9]", 1e9) + on_disk("torn@example.org", 1e9).substr(0, 9);
    BanFileRead whole = read_ban_records(bytes);
    // Size 1 puts a chunk end between every two bytes, so also inside keys, times and line ends.
    // The larger sizes let several parts of a record arrive together.
    for (std::size_t chunk : {1, 2, 3, 7, 18, 4096}) {
        BanFileRead read;
        BanRecordReader reader(
            0, [&](const BanRecord& record) { read.records.push_back(record); },
            [&](const BanFileIssue& issue) { read.issues.push_back(issue); });
        for (std::size_t at = 0; at < bytes.size(); at += chunk)
            reader.read(std::string_view(bytes).substr(at, chunk));
        reader.finish();
        // The counts are asserted first because the loops index both lists by the same position.
        ASSERT_EQ(read.records.size(), whole.records.size()) << chunk;
        for (std::size_t i = 0; i < read.records.size(); ++i)
            EXPECT_EQ(read.records[i].offset, whole.records[i].offset) << chunk;
        ASSERT_EQ(read.issues.size(), whole.issues.size()) << chunk;
        for (std::size_t i = 0; i < read.issues.size(); ++i)
            EXPECT_EQ(read.issues[i].offset, whole.issues[i].offset) << chunk;
        // Even after finish() the offset stays before the torn record, as it does when the bytes
        // are read in one go.
        EXPECT_EQ(reader.offset(), whole.consumed) << chunk;
    }
    // One good record comes before each malformed one and one more follows them all, hence the one
    // extra.
    EXPECT_EQ(whole.records.size(), malformed_records().size() + 1);
    EXPECT_EQ(whole.issues.size(), malformed_records().size());
    EXPECT_EQ(whole.consumed, bytes.size() - 9);  // the torn record waits
}

}  // namespace
}  // namespace vorlix::bans
