// Whole runs for IPv6 clients: the forms of line 1 that the filter reads as
// an IPv6 address, the keys that a refusal is counted under, the counting
// by prefix, and the ban records.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bombing/blacklist.h"
#include "bombing/prefix_store.h"
#include "bombing/tracking_layout.h"
#include "harness/harness.h"
#include "platform/platform.h"

namespace vorlix {
namespace {

using testing::crlf;
using testing::default_settings;
using testing::mask_times;
using testing::Sandbox;

const std::string message =
    "From: Sam <sam@x.org>\r\nSubject: A fine subject\r\n\r\nThe body of the message.\r\n";

struct Ipv6Run {
    Sandbox box;
    explicit Ipv6Run(const std::string& extra_settings = "") {
        box.settings(default_settings({{"Mailbombing", "1"}}) + extra_settings);
        box.write("bin/adress", "200:@x.org>\r\n");
        box.write("work/msg", message);
    }
    // A refused run with `line1` and the sender `sender`.
    int reject(const std::string& line1, const std::string& sender = "sam@x.org") {
        box.write("work/nf", line1 + "\r\nH\r\n<" + sender + ">\r\n\r\nr@a.b\r\n");
        return box.run({"nf", "msg"}).exit_code;
    }
    // The keys of the IP section (as dotted addresses) and of the prefix
    // store, with the number of their times.
    std::vector<std::string> ip_records() {
        std::vector<std::string> out;
        auto sections = parse_tracking(box.read("work/tracking"));
        if (!sections) return {"<unreadable>"};
        for (const TrackRecord& r : (*sections)[ip_section]) {
            std::uint32_t ip = le32_at(r.key, 0);
            out.push_back(std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
                          std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255) + " " +
                          std::to_string(r.times.size()));
        }
        return out;
    }
    std::vector<std::string> prefix_records() {
        if (!box.exists("work/tracking_ipv6")) return {};
        auto records = parse_prefix_store(box.read("work/tracking_ipv6"));
        if (!records) return {"<unreadable>"};
        std::vector<std::string> out;
        for (const TrackRecord& r : *records)
            out.push_back(r.key + " " + std::to_string(r.times.size()));
        return out;
    }
};

using Keys = std::vector<std::string>;

// `text` with each "#" replaced by `i`.
std::string numbered(std::string_view text, int i) {
    std::string out;
    for (char c : text) {
        if (c == '#')
            out.append(std::to_string(i));
        else
            out.push_back(c);
    }
    return out;
}

TEST(Ipv6Client, LineOneFormsAndTheKeyTheyAreCountedUnder) {
    const std::string ip_error = crlf("Error in IP adress. Must be a number between 0 an 255 \n");
    struct Case {
        const char* name;
        std::string line1;
        Keys ip;                           // the IP records after one refusal
        Keys prefix;                       // the prefix store's records
        std::string errors = "<missing>";  // the error log
    } cases[] = {
        {"compressed", "[IPv6:2001:db8:1:2::7] mx.example", {}, {"[2001:db8:1:2::/64] 1"}},
        {"full",
         "[IPv6:2001:0db8:0001:0002:0000:0000:0000:0007] mx.example",
         {},
         {"[2001:db8:1:2::/64] 1"}},
        {"upper case", "[IPv6:2001:DB8:1:2::ABCD] mx.example", {}, {"[2001:db8:1:2::/64] 1"}},
        {"the tag in lower case",
         "[ipv6:2001:db8:1:2::7] mx.example",
         {},
         {"[2001:db8:1:2::/64] 1"}},
        {"without the tag", "[2001:db8:1:2::7] mx.example", {}, {"[2001:db8:1:2::/64] 1"}},
        {"nothing after the bracket", "[IPv6:2001:db8:1:2::7]", {}, {"[2001:db8:1:2::/64] 1"}},
        {"embedded IPv4", "[IPv6:64:ff9b::192.0.2.33] mx.example", {}, {"[64:ff9b::/64] 1"}},
        {"zone index", "[IPv6:fe80::1%eth0] mx.example", {}, {"[fe80::/64] 1"}},
        {"loopback", "[IPv6:::1] mx.example", {}, {"[::/64] 1"}},
        {"IPv4-mapped", "[IPv6:::ffff:10.1.2.3] mx.example", {"10.1.2.3 1"}, {}},
        {"IPv4-mapped without the tag", "[::FFFF:10.1.2.3] mx.example", {"10.1.2.3 1"}, {}},
        {"IPv4-mapped in hex", "[IPv6:::ffff:a01:203] mx.example", {"10.1.2.3 1"}, {}},
        {"IPv4", "[10.1.2.3] mx.example", {"10.1.2.3 1"}, {}},
        {"a triple colon", "[IPv6:2001:db8:::1] mx.example", {"0.0.0.0 1"}, {}},
        {"an empty address", "[IPv6:] mx.example", {"0.0.0.0 1"}, {}},
        {"too many groups", "[IPv6:1:2:3:4:5:6:7:8:9] mx.example", {"0.0.0.0 1"}, {}},
        {"no closing bracket", "[IPv6:2001:db8::1 mx.example", {"0.0.0.0 1"}, {}},
        {"not at the start of the line", " [IPv6:2001:db8::1] mx.example", {"0.0.0.0 1"}, {}},
        {"a host name", "[IPv6:mail.example] mx.example", {"0.0.0.0 1"}, {}},
        {"only a zone index", "[IPv6:%eth0] mx.example", {"0.0.0.0 1"}, {}},
        // Read by the IPv4 rules, as ever: the digits from the tag's "6"
        // on are the groups, and the last one is out of range.
        {"an IPv4 address with a group above 255",
         "[IPv6:1.2.3.400] mx.example",
         {"0.0.0.0 1"},
         {},
         ip_error},
    };
    for (const Case& c : cases) {
        Ipv6Run run;
        EXPECT_EQ(run.reject(c.line1), 3) << c.name;
        EXPECT_EQ(run.ip_records(), c.ip) << c.name;
        EXPECT_EQ(run.prefix_records(), c.prefix) << c.name;
        // Line 1 is logged as given.
        const std::string head = "<TIME>\r\nSending IP-Adress: " + c.line1;
        EXPECT_EQ(mask_times(run.box.read("work/vorlix.log")).substr(0, head.size()), head)
            << c.name;
        EXPECT_EQ(mask_times(run.box.read("work/vorlix_error.log")), c.errors) << c.name;
    }
}

// The records of a blacklist file, byte for byte: `key`, NUL, the ban
// time (a time of the runs between `before` and `after`) in base64, 0D 0D
// 0A 0D 0A; -1 when the bytes are anything else.
int records(const Sandbox& box, const std::string& file, const std::string& key, std::time_t before,
            std::time_t after) {
    const std::string bytes = box.read("work/" + file);
    const std::size_t size = key.size() + 1 + 12 + 5;
    if (bytes.empty() || bytes.size() % size != 0) return -1;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        bool found = false;
        for (std::time_t t = before; t <= after && !found; ++t)
            found = bytes.compare(at, size,
                                  key + ban_record("", static_cast<double>(t)).substr(0, 13) +
                                      "\r\r\n\r\n") == 0;
        if (!found) return -1;
    }
    return static_cast<int>(bytes.size() / size);
}

TEST(Ipv6Client, HostsOfOneSlash64CountTogetherAndTheSixthBansIt) {
    const std::time_t before = platform::now();
    Ipv6Run run;
    // Each refusal from another host of the /64, with another sender and
    // HELO text, so that only the prefix adds up.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(run.reject(numbered("[IPv6:2001:db8:1:2::#] h#", i), numbered("s#@x.org", i)), 3);
        ASSERT_EQ(run.prefix_records(), Keys{numbered("[2001:db8:1:2::/64] #", i)});
    }
    ASSERT_EQ(run.reject("[IPv6:2001:db8:1:3::1] other", "t@x.org"), 3);
    EXPECT_EQ(run.prefix_records(), (Keys{"[2001:db8:1:2::/64] 5", "[2001:db8:1:3::/64] 1"}));
    EXPECT_FALSE(run.box.exists("work/blacklist_ipv6_temp"));

    ASSERT_EQ(run.reject("[IPv6:2001:db8:1:2:ffff:ffff:ffff:ffff] h6", "s6@x.org"), 3);
    EXPECT_EQ(run.prefix_records(), Keys{"[2001:db8:1:3::/64] 1"});
    EXPECT_EQ(
        records(run.box, "blacklist_ipv6_temp", "[2001:db8:1:2::/64]", before, platform::now()), 1);
    // No IPv4 ban and no record under address 0.
    EXPECT_FALSE(run.box.exists("work/blacklist_temp"));
    EXPECT_EQ(run.ip_records(), Keys{});
    // Counting starts afresh.
    ASSERT_EQ(run.reject("[IPv6:2001:db8:1:2::9] h7", "s7@x.org"), 3);
    EXPECT_EQ(run.prefix_records(), (Keys{"[2001:db8:1:3::/64] 1", "[2001:db8:1:2::/64] 1"}));
}

TEST(Ipv6Client, ASlash48SettingCountsTheWholeSite) {
    const std::time_t before = platform::now();
    Ipv6Run run("Bombing_IPv6_Prefix=48\n");
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(run.reject(numbered("[IPv6:2001:db8:1:#::1] h#", i), numbered("s#@x.org", i)), 3);
    EXPECT_EQ(run.prefix_records(), Keys{"[2001:db8:1::/48] 5"});
    ASSERT_EQ(run.reject("[IPv6:2001:db8:1:ffff::1] h6", "s6@x.org"), 3);
    EXPECT_EQ(run.prefix_records(), Keys{});
    EXPECT_EQ(records(run.box, "blacklist_ipv6_temp", "[2001:db8:1::/48]", before, platform::now()),
              1);
}

TEST(Ipv6Client, TheOtherKeysAndTheIpv4RecordsAreKeptAsBefore) {
    const std::time_t before = platform::now();
    Ipv6Run run;
    ASSERT_EQ(run.reject("[10.0.0.1] mx.example"), 3);
    EXPECT_EQ(run.box.files("work"),
              (std::vector<std::string>{"msg", "nf", "tracking", "vorlix.log"}));
    // Six refusals of one IPv6 host ban its prefix, its HELO text and its
    // sender; the IPv4 record is copied, and nothing is counted under
    // address 0.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(run.reject("[IPv6:2001:db8::7] mx.example"), 3);
    EXPECT_EQ(run.ip_records(), Keys{"10.0.0.1 1"});
    ASSERT_EQ(run.reject("[IPv6:2001:db8::7] mx.example"), 3);
    const std::time_t after = platform::now();
    EXPECT_EQ(run.ip_records(), Keys{"10.0.0.1 1"});
    EXPECT_EQ(records(run.box, "blacklist_ipv6_temp", "[2001:db8::/64]", before, after), 1);
    EXPECT_EQ(records(run.box, "blacklist_domain_temp", "mx.example", before, after), 1);
    EXPECT_EQ(records(run.box, "blacklist_sender_temp", "sam@x.org", before, after), 1);
    EXPECT_EQ(run.box.files("work"),
              (std::vector<std::string>{"blacklist_domain_temp", "blacklist_ipv6_temp",
                                        "blacklist_sender_temp", "msg", "nf", "tracking",
                                        "tracking_ipv6", "vorlix.log"}));
}

TEST(Ipv6Client, AnIpv4MappedClientIsBannedAsItsIpv4Address) {
    const std::time_t before = platform::now();
    Ipv6Run run;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(run.reject("[IPv6:::ffff:10.1.2.3] a", "a@x.org"), 3);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(run.reject("[10.1.2.3] b", "b@x.org"), 3);
    EXPECT_EQ(records(run.box, "blacklist_temp", "[10.1.2.3]", before, platform::now()), 1);
    EXPECT_FALSE(run.box.exists("work/tracking_ipv6"));
    EXPECT_FALSE(run.box.exists("work/blacklist_ipv6_temp"));
}

// Refusals of hosts of one /64 at the same time: the prefix store is
// guarded by the lock of "tracking", so none of them is lost.
TEST(Ipv6Client, OverlappingRunsLoseNoUpdate) {
    Ipv6Run run;
    run.box.write("work/nf",
                  "[IPv6:2001:db8:5::1] mx.example\r\nH\r\n<sam@x.org>\r\n\r\nr@a.b\r\n");
    constexpr int runs = 32;
    for (const testing::RunResult& result : run.box.run_together({"nf", "msg"}, runs))
        EXPECT_EQ(result.exit_code, 3);
    // Every sixth refusal bans; the rest are still counted.
    const std::string bytes = run.box.read("work/blacklist_ipv6_temp");
    EXPECT_EQ(bytes.size(), (runs / 6) * std::string("[2001:db8:5::/64]").size() + (runs / 6) * 18);
    EXPECT_EQ(run.prefix_records(), Keys{"[2001:db8:5::/64] " + std::to_string(runs % 6)});
}

// A prefix store that cannot be read: the refusal is still counted for the
// text and the sender, reported with its errno, and the verdict stands.
TEST(Ipv6Client, APrefixStoreThatCannotBeReadIsReported) {
    Ipv6Run run;
    std::filesystem::create_directory(run.box.work() + "/tracking_ipv6");
    ASSERT_EQ(run.reject("[IPv6:2001:db8::7] mx.example"), 3);
    EXPECT_EQ(mask_times(run.box.read("work/vorlix_error.log")),
              crlf("<TIME>\n tracking_write 21 \n"));
    auto sections = parse_tracking(run.box.read("work/tracking"));
    ASSERT_TRUE(sections.has_value());
    EXPECT_EQ((*sections)[ip_section].size(), 0u);
    EXPECT_EQ((*sections)[domain_section].size(), 1u);
    EXPECT_EQ((*sections)[address_section].size(), 1u);
}

}  // namespace
}  // namespace vorlix
