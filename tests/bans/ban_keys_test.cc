// Which keys a table can hold: exactly what was banned, never more.
#include "bans/ban_keys.h"

#include <gtest/gtest.h>

namespace vorlix::bans {
namespace {

// A good key gives the address without its brackets. Octets run from 0 to 255, and a leading zero
// is refused even in "00", while a single 0 is good.
TEST(BanKeys, ClientAddresses) {
    struct Case {
        const char* key;
        const char* address;  // nullptr: not a key of blacklist_temp
    } cases[] = {
        {"[192.0.2.7]", "192.0.2.7"}, {"[255.255.255.255]", "255.255.255.255"},
        {"[0.0.0.0]", "0.0.0.0"},     {"[010.001.1.1]", nullptr},  // octal to some readers
        {"[00.0.0.0]", nullptr},      {"[256.1.1.1]", nullptr},
        {"[1.2.3]", nullptr},         {"[1.2.3.4.5]", nullptr},
        {"[1.2.3.]", nullptr},        {"1.2.3.4", nullptr},
        {"[1.2.3.4 ]", nullptr},      {"[not an address]", nullptr},
    };
    for (const Case& c : cases) {
        std::optional<std::string> address = ipv4_address(c.key);
        EXPECT_EQ(address.has_value(), c.address != nullptr) << c.key;
        // When only one side has an address, the check above has already failed; this keeps the
        // comparison from using a missing one.
        if (address && c.address) {
            EXPECT_EQ(*address, c.address) << c.key;
        }
    }
}

TEST(BanKeys, Ipv6Prefixes) {
    struct Case {
        const char* key;
        bool good;
        int length;
    } cases[] = {
        {"[2001:db8:1:2::/64]", true, 64},
        {"[2001:db8::/32]", true, 32},
        {"[::1/128]", true, 128},
        {"[8000::/1]", true, 1},
        {"[::ffff:10.1.2.0/120]", true, 120},
        {"[2001:db8:1:2::1/64]", false, 0},  // not masked
        {"[2001:DB8:1:2::/64]", false, 0},   // not the canonical text
        {"[2001:db8:1:2:0:0:0:0/64]", false, 0},
        {"[2001:db8::/064]", false, 0},
        {"[2001:db8::/0]", false, 0},
        {"[2001:db8::/129]", false, 0},
        {"[2001:db8::]", false, 0},
        {"[2001:db8:::1/64]", false, 0},
        {"2001:db8::/32", false, 0},
        {"[192.0.2.0/24]", false, 0},
    };
    for (const Case& c : cases) {
        std::optional<Ipv6Prefix> prefix = ipv6_prefix(c.key);
        ASSERT_EQ(prefix.has_value(), c.good) << c.key;
        if (prefix) {
            EXPECT_EQ(prefix->length, c.length) << c.key;
        }
    }
    // Used without a check because the loop has asserted that this same key parses; a failed
    // ASSERT leaves the test before this line.
    EXPECT_EQ(ipv6_prefix("[2001:db8:1:2::/64]")->text, "2001:db8:1:2::/64");
}

// Exactly one "@" with text on both sides is needed. The domain may be a single label or an
// address in brackets.
TEST(BanKeys, SendersAreWholeAddresses) {
    for (const char* key :
         {"bomber@example.net", "a@b", "first.last+tag@sub.example.org", "user@[192.0.2.1]"})
        EXPECT_TRUE(whole_address(key)) << key;
    for (const char* key :
         {"example.com", "postmaster@", "@example.com", "a@b@example.com", "with blank@example.net",
          "tab\t@example.net", "#comment@example.net", "<>", ""})
        EXPECT_FALSE(whole_address(key)) << key;
}

// The dots are escaped and both ends anchored, since a bare dot would let "mail.example.net" match
// "mailxexample.net" too. Keys with other special characters are refused, not escaped.
TEST(BanKeys, ClientNamesMatchThemselvesAlone) {
    EXPECT_EQ(host_name_pattern("mail.example.net"), "^mail\\.example\\.net$");
    EXPECT_EQ(host_name_pattern("host-7_a.Example"), "^host-7_a\\.Example$");
    for (const char* key : {"", "a b", "a*", "a/b", "x$", "a\\b", "(a)", "a|b", "[1.2.3.4]"})
        EXPECT_FALSE(host_name_pattern(key)) << key;
}

TEST(BanKeys, NftNames) {
    for (const char* name : {"banned", "vorlix", "Banned_2", "filter", "x"})
        EXPECT_TRUE(nft_name(name)) << name;
    // Besides wrong characters and a wrong first character, words of the nft language such as
    // "set" and "drop" are refused, though their letters alone would pass.
    for (const char* name : {"", "a b", "9x", "_x", "a-b", "a.b", "set", "table", "ip6", "drop",
                             "inet", "timeout", "a\"b"})
        EXPECT_FALSE(nft_name(name)) << name;
    // Made of letters alone, so it is the length that refuses it.
    EXPECT_FALSE(nft_name(std::string(64, 'a')));
}

}  // namespace
}  // namespace vorlix::bans
