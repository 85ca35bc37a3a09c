// The temporary blacklist records, byte for byte on disk.
#include "bombing/blacklist.h"

#include <gtest/gtest.h>

#include "harness/temp_cwd.h"
#include "platform/platform.h"

namespace vorlix {
namespace {

using testing::read_bytes;

// The highest byte is the first group: 0x0A141E28 splits into 0A, 14, 1E and 28, which are 10, 20,
// 30 and 40.
TEST(FormatDottedIp, Table) {
    struct Case {
        std::uint32_t ip;
        const char* want;
    } cases[] = {
        {0x0A141E28, "[10.20.30.40]"},
        {0, "[0.0.0.0]"},
        {0xFFFFFFFF, "[255.255.255.255]"},
        {0x7F000001, "[127.0.0.1]"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_dotted_ip(c.ip), c.want) << c.want;
}

TEST(BanRecord, KeyNulTimeAndLineEnds) {
    // The length is given because of the NUL inside: 7 bytes of key, 1 NUL, 12 of base64 and 3 of
    // line ends make 23. The base64 text holds the eight bytes of the double, lowest byte first.
    EXPECT_EQ(ban_record("s@x.org", 1e9), std::string("s@x.org\0AAAAAGXNzUE=\r\n\n", 23));
    EXPECT_EQ(ban_record("", 1e9), std::string("\0AAAAAGXNzUE=\r\n\n", 16));
}

// The 12 base64 characters of a record hold a binary64 time near `now`.
void expect_ban_time(const std::string& base64, std::time_t before, std::time_t after) {
    bool near = false;
    // The writer reads the clock itself, so every second of the span is tried. The substring skips
    // the NUL that an empty key leaves in front.
    for (std::time_t t = before; t <= after; ++t)
        near = near || ban_record("", static_cast<double>(t)).substr(1, 12) == base64;
    EXPECT_TRUE(near) << base64;
}

// The writers use file names without a directory, so each test runs in a temporary current
// directory.
class BlacklistFiles : public testing::InTempDirectory {};

TEST_F(BlacklistFiles, EachWriterAppendsToItsOwnFile) {
    std::time_t before = platform::now();
    write_ip_ban(0x0A141E28, 24);
    write_domain_ban("mx.example", 24);
    write_sender_ban("s@x.org", 24);
    // The same sender again: a repeated ban is appended as a second record, not merged with the
    // first.
    write_sender_ban("s@x.org", 24);
    write_ipv6_ban("[2001:db8:1:2::/64]", 24);
    std::time_t after = platform::now();
    struct Case {
        const char* file;
        std::string key;
        int records;
    } cases[] = {
        {"blacklist_temp", "[10.20.30.40]", 1},
        {"blacklist_domain_temp", "mx.example", 1},
        {"blacklist_sender_temp", "s@x.org", 2},
        {"blacklist_ipv6_temp", "[2001:db8:1:2::/64]", 1},
    };
    for (const Case& c : cases) {
        std::string bytes = read_bytes(c.file);
        // On disk: key, NUL, 12 characters, 0D 0D 0A, 0D 0A.
        std::size_t size = c.key.size() + 1 + 12 + 3 + 2;
        ASSERT_EQ(bytes.size(), size * c.records) << c.file;
        for (int r = 0; r < c.records; ++r) {
            std::string record = bytes.substr(size * r, size);
            EXPECT_EQ(record.substr(0, c.key.size() + 1), c.key + std::string(1, '\0')) << c.file;
            EXPECT_EQ(record.substr(c.key.size() + 13), "\r\r\n\r\n") << c.file;
            expect_ban_time(record.substr(c.key.size() + 1, 12), before, after);
        }
    }
}

TEST_F(BlacklistFiles, AnEmptyKeyStartsWithTheNul) {
    write_domain_ban("", 24);
    std::string bytes = read_bytes("blacklist_domain_temp");
    // The smallest record: 1 + 12 + 3 + 2 bytes with no key.
    ASSERT_EQ(bytes.size(), 18u);
    EXPECT_EQ(bytes[0], '\0');
}

TEST_F(BlacklistFiles, AnUnwritableFileLosesTheRecordQuietly) {
    // A directory under the file's name makes opening it for writing fail even for root, whom
    // permission bits would not stop.
    std::filesystem::create_directory("blacklist_sender_temp");
    write_sender_ban("s@x.org", 24);
    EXPECT_TRUE(std::filesystem::is_directory("blacklist_sender_temp"));
}

}  // namespace
}  // namespace vorlix
