// The ban-file reader against records made by the filter's own writer,
// whole, torn at every byte, and malformed.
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
    // Text mode puts a CR before each LF, so a record's closing CR LF LF lies on disk as CR CR LF
    // CR LF.
    return platform::to_text_mode(ban_record(key, time));
}

TEST(BanFile, ReadsTheFiltersRecords) {
    std::string bytes = on_disk("[10.20.30.40]", 1e9) + on_disk("spam@example.org", 1766400000) +
                        on_disk("", 5) + on_disk("[0.0.0.0]", 6) +
                        on_disk("[10.20.30.40]", 1e9 + 7);
    BanFileRead read = read_ban_records(bytes);
    EXPECT_EQ(read.error, "");
    // Skipped records count as consumed too, otherwise a later pass would meet them again.
    EXPECT_EQ(read.consumed, bytes.size());
    ASSERT_EQ(read.records.size(), 3u);  // the empty key and [0.0.0.0] are skipped
    EXPECT_EQ(read.records[0].key, "[10.20.30.40]");
    EXPECT_EQ(read.records[0].time, 1e9);
    EXPECT_EQ(read.records[1].key, "spam@example.org");
    EXPECT_EQ(read.records[1].time, 1766400000.0);
    EXPECT_EQ(read.records[2].time, 1e9 + 7);
    // Twelve base64 characters with one "=" carry eight bytes, the size of a double.
    EXPECT_EQ(decode_ban_time("AAAAAGXNzUE="), 1e9);
}

// Every cut, from no byte of the second record up to all but its last, must give no error and
// leave `consumed` at the start of that record. The caller can then resume there once the rest has
// been written.
TEST(BanFile, ATornLastRecordWaitsForTheNextPass) {
    std::string first = on_disk("[192.0.2.1]", 1e9);
    std::string second = on_disk("bomber@example.net", 1e9 + 60);
    for (std::size_t cut = 0; cut < second.size(); ++cut) {
        BanFileRead read = read_ban_records(first + second.substr(0, cut));
        EXPECT_EQ(read.error, "") << "cut at " << cut;
        EXPECT_EQ(read.consumed, first.size()) << "cut at " << cut;
        ASSERT_EQ(read.records.size(), 1u) << "cut at " << cut;
    }
}

// The good record in front must still be returned, and both offsets must point at the first byte
// of the bad one.
TEST(BanFile, AMalformedRecordIsAnErrorWithItsOffset) {
    std::string good = on_disk("[192.0.2.1]", 1e9);
    // Drops "k" and its NUL, so that the time part can follow a key of the test's choice.
    std::string time = on_disk("k", 1e9).substr(2);  // the 12 characters and the line ends
    // The s suffix keeps the NUL inside a literal. In the cut-short row the 12 characters after
    // the NUL would be "AAAA[192.0.2", which reach into the next record and are not base64, so the
    // record is malformed and not merely torn.
    struct Case {
        const char* name;
        std::string record;
    } cases[] = {
        {"a key with a line break", "a\r\nb" + std::string(1, '\0') + time},
        {"a record cut short, then the next one", "k\0AAAA"s + good},
        {"not base64", "k\0AAAA*AAAAAA=\r\r\n\r\n"s},
        {"LF line ends instead of the text mode's", "k\0AAAAAGXNzUE=\r\n\n"s},
        {"no padding", "k\0AAAAAGXNzUEA\r\r\n\r\n"s},
        {"not a count of seconds (NaN)", "k\0AAAAAAAA+H8=\r\r\n\r\n"s},
        {"a negative time", "k\0AAAAAGXNzcE=\r\r\n\r\n"s},
    };
    for (const Case& c : cases) {
        BanFileRead read = read_ban_records(good + c.record);
        EXPECT_NE(read.error, "") << c.name;
        EXPECT_EQ(read.error_offset, good.size()) << c.name;
        EXPECT_EQ(read.records.size(), 1u) << c.name;
        EXPECT_EQ(read.consumed, good.size()) << c.name;
    }
}

}  // namespace
}  // namespace vorlix::bans
