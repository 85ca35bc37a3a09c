// The key of an IPv6 client and the prefix store that counts it: the
// prefix texts, the store's bytes after rejections, the bans, the pruning,
// and stores that do not fit their header.
#include "bombing/prefix_store.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "bombing/ipv6_prefix.h"

namespace vorlix {
namespace {

// Returns the 16 bytes in network order. A text that inet_pton refuses fails the test and names
// itself, but the caller still runs on.
Ipv6Address address(const char* text) {
    Ipv6Address bytes{};
    EXPECT_EQ(::inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    return bytes;
}

TEST(Ipv6Prefix, KeysAndLengths) {
    // Prefixes that end inside a group show the masking by bits: /60 keeps 12 bits of the fourth
    // group, so 00ff becomes 00f0, and /127 clears the last bit, so the addresses ending in 6 and
    // 7 share one key.
    struct Case {
        const char* address;
        // The raw setting, before ipv6_prefix_length: 0, -1 and 129 all have to come out as 64.
        std::int32_t setting;
        const char* want;
    } cases[] = {
        {"2001:db8:1:2:3:4:5:6", 0, "[2001:db8:1:2::/64]"},
        {"2001:db8:1:2:3:4:5:6", 64, "[2001:db8:1:2::/64]"},
        {"2001:db8:1:2:3:4:5:6", -1, "[2001:db8:1:2::/64]"},
        {"2001:db8:1:2:3:4:5:6", 129, "[2001:db8:1:2::/64]"},
        {"2001:db8:1:2:3:4:5:6", 48, "[2001:db8:1::/48]"},
        {"2001:db8:1:2:3:4:5:6", 128, "[2001:db8:1:2:3:4:5:6/128]"},
        {"2001:db8:1:2:3:4:5:6", 127, "[2001:db8:1:2:3:4:5:6/127]"},
        {"2001:db8:1:2:3:4:5:7", 127, "[2001:db8:1:2:3:4:5:6/127]"},
        {"2001:db8:1:ff:3:4:5:6", 60, "[2001:db8:1:f0::/60]"},
        {"ffff::", 1, "[8000::/1]"},
        {"7fff::", 1, "[::/1]"},
        {"2001:0:0:1::5", 128, "[2001:0:0:1::5/128]"},  // the first longest zero run
        {"2001:db8:0:1:0:0:0:1", 128, "[2001:db8:0:1::1/128]"},
        {"fe80::1", 64, "[fe80::/64]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ipv6_prefix_key(address(c.address), ipv6_prefix_length(c.setting)), c.want)
            << c.address << " " << c.setting;
}

// An independent builder of the store's bytes, for the expected ones.
std::string le32(std::uint64_t v) {
    // Lowest byte first. The upper half of v is dropped, so sizes can be passed without a cast.
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
}
// The bit pattern of the double, low half first, which makes eight little-endian bytes in all.
std::string le64(double t) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(t);
    return le32(bits & 0xffffffff) + le32(bits >> 32);
}

// One record as the tests write it down; the order of the times is the order in the file.
struct Entry {
    std::string key;
    std::vector<double> times;
};

// Each record opens with the absolute offset of its own end, which is where the next one starts:
// the 8 header bytes, the records before it, its own 4-byte field, the key with its NUL, and 8
// bytes for each time.
std::string store(const std::vector<Entry>& entries) {
    std::string body;
    for (const Entry& e : entries) {
        std::string times;
        for (double t : e.times) times += le64(t);
        body += le32(8 + body.size() + 4 + e.key.size() + 1 + times.size()) + e.key +
                std::string(1, '\0') + times;
    }
    // The header holds the offset of the first record, then the count. With no entries these 8
    // bytes are the whole store.
    return le32(8) + le32(entries.size()) + body;
}

const std::string key = "[2001:db8:1:2::/64]";
// Seconds, as whole numbers that a double holds exactly, so sums with them can be compared byte
// for byte.
constexpr double t0 = 1.7e9;
constexpr double hour = 3600;

TEST(PrefixStore, NewStoreLayout) {
    PrefixRebuild got = rebuild_prefix_store("", key, t0, 5, 15);
    // The 20 is the key's 19 characters and its NUL, so the record ends at 40, the size of the
    // file.
    EXPECT_EQ(got.content,
              le32(8) + le32(1) + le32(8 + 4 + 20 + 8) + key + std::string(1, '\0') + le64(t0));
    EXPECT_EQ(got.content.size(), 40u);
    EXPECT_FALSE(got.banned);
    // Empty content counts as a store not yet begun, not as a damaged one.
    EXPECT_FALSE(got.started_afresh);
    EXPECT_EQ(parse_prefix_store(got.content)->at(0).key, key);
}

TEST(PrefixStore, FiveRejectionsAreKeptTheSixthBansAndCountingStartsAfresh) {
    std::string file;
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        // Each round feeds on the content of the one before, as successive runs would.
        PrefixRebuild r = rebuild_prefix_store(file, key, t0 + 60 * i, 5, 15);
        EXPECT_FALSE(r.banned) << i;
        file = r.content;
        times.push_back(t0 + 60 * i);
    }
    EXPECT_EQ(file, store({{key, times}}));
    PrefixRebuild sixth = rebuild_prefix_store(file, key, t0 + 300, 5, 15);
    EXPECT_TRUE(sixth.banned);
    // The ban takes the whole record out, and the sixth time is not stored either.
    EXPECT_EQ(sixth.content, store({}));
    EXPECT_EQ(rebuild_prefix_store(sixth.content, key, t0 + 360, 5, 15).content,
              store({{key, {t0 + 360}}}));
}

TEST(PrefixStore, TheWindowAndTheRecordsOfOtherPrefixes) {
    // Puts t0 50 hours back, well outside the window of 15.
    const double now = t0 + 50 * hour;
    // A time exactly 15 hours old is out, one second younger is in. Only the key's own record is
    // pruned time by time: another prefix with one recent time keeps its old ones too, such as t0
    // beside now - 5.
    struct Case {
        const char* name;
        std::vector<Entry> old;
        std::int32_t amount;
        std::vector<Entry> want;
        bool banned;
    } cases[] = {
        {"old times of the own key are dropped, the recent kept",
         {{key, {now - 15 * hour, now - 15 * hour + 1}}},
         5,
         {{key, {now - 15 * hour + 1, now}}},
         false},
        {"other prefixes: copied with a recent time, left out without; order kept",
         {{"[2001:db8:9::/64]", {t0, now - 5}},
          {"[2001:db8:8::/64]", {t0}},
          {key, {now - 1}},
          {"[2001:db8:7::/64]", {now - 2}}},
         5,
         {{"[2001:db8:9::/64]", {t0, now - 5}},
          {key, {now - 1, now}},
          {"[2001:db8:7::/64]", {now - 2}}},
         false},
        {"only the first record of the key counts",
         {{key, {now - 3}}, {key, {now - 2}}},
         5,
         {{key, {now - 3, now}}, {key, {now - 2}}},
         false},
        {"the same address at another length is another key",
         {{"[2001:db8:1::/48]", {now - 1}}},
         5,
         {{"[2001:db8:1::/48]", {now - 1}}, {key, {now}}},
         false},
        {"amount 0: the second rejection bans", {{key, {now - 1}}}, 0, {}, true},
        {"amount 0: an aged-out record is left out unbanned", {{key, {t0}}}, 0, {}, false},
    };
    for (const Case& c : cases) {
        PrefixRebuild r = rebuild_prefix_store(store(c.old), key, now, c.amount, 15);
        EXPECT_EQ(r.content, store(c.want)) << c.name;
        EXPECT_EQ(r.banned, c.banned) << c.name;
    }
}

TEST(PrefixStore, AHeaderThatDoesNotFitStartsAfresh) {
    // The first record spans bytes 8 to 29 (4 + 8 + 1 + 8), the second 29 to 58.
    const std::string valid = store({{"[a::/64]", {t0}}, {"[b::/64]", {t0, t0}}});
    // Overwrites one header or offset field in a copy: 0 is the first record's offset, 4 the
    // count, 8 the first record's end. An end of 8 + 4 + 8 = 20 stops right after the key's
    // characters and leaves its NUL outside.
    auto with_field = [&](std::size_t at, std::uint32_t value) {
        std::string s = valid;
        s.replace(at, 4, le32(value));
        return s;
    };
    // The fixed seed gives the same noise in every run.
    std::mt19937 random(11);
    std::string noise(100, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    struct Case {
        const char* name;
        std::string old;
    } cases[] = {
        {"random bytes", noise},
        {"shorter than the header", valid.substr(0, 6)},
        {"truncated", valid.substr(0, valid.size() - 3)},
        {"bytes after the last record", valid + "x"},
        {"first record not at 8", with_field(0, 12)},
        {"count past the end", with_field(4, 3)},
        {"count short of the end", with_field(4, 1)},
        {"record end past the file", with_field(8, 500)},
        {"key without its NUL", with_field(8, 8 + 4 + 8)},
        {"a tracking file", le32(24) + le32(0) + le32(24) + le32(0) + le32(24) + le32(0)},
    };
    for (const Case& c : cases) {
        PrefixRebuild r = rebuild_prefix_store(c.old, key, t0, 5, 15);
        EXPECT_TRUE(r.started_afresh) << c.name;
        // Nothing of the old content is carried over, even where its records are intact, as with
        // the one extra byte at the end.
        EXPECT_EQ(r.content, store({{key, {t0}}})) << c.name;
        EXPECT_FALSE(parse_prefix_store(c.old).has_value()) << c.name;
    }
}

}  // namespace
}  // namespace vorlix
