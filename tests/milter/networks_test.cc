// The client networks that the milter accepts without filtering.
#include "milter/networks.h"

#include <gtest/gtest.h>

namespace vorlix::milter {
namespace {

TEST(Networks, MatchesIpv4AndIpv6ByPrefix) {
    std::vector<Network> networks;
    std::string error;
    ASSERT_TRUE(parse_networks("127.0.0.0/8, ::1,192.0.2.128/25,2001:db8::/32", networks, error))
        << error;
    struct Case {
        const char* address;
        bool skipped;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"128.0.0.1", false},
        {"::1", true},
        {"::2", false},
        {"192.0.2.129", true},
        {"192.0.2.127", false},
        {"2001:db8:ff::1", true},
        {"2001:db9::1", false},
        {"::ffff:127.0.0.1", true},
        {"", false},
        {"not an address", false},
    };
    for (const Case& c : cases) EXPECT_EQ(in_networks(networks, c.address), c.skipped) << c.address;
}

TEST(Networks, AnEmptyListSkipsNobodyAndABadEntryIsNamed) {
    std::vector<Network> networks;
    std::string error;
    ASSERT_TRUE(parse_networks("", networks, error));
    EXPECT_FALSE(in_networks(networks, "127.0.0.1"));
    // An IPv4 prefix ends at 32 and an IPv6 one at 128, so 33 and 129 are the first values
    // refused.
    for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0/8", "10.0.0.0/", "10.0.0.0/8x"}) {
        networks.clear();
        EXPECT_FALSE(parse_networks(bad, networks, error)) << bad;
        EXPECT_EQ(error, std::string("bad network ") + bad);
    }
}

}  // namespace
}  // namespace vorlix::milter
