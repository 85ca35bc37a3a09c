// The bombing record on a private tracking server: the script against
// the tracking file's rebuild on the same random refusals, the keys and
// the published bans it leaves, and the script sent whole to a server that
// does not know it yet.
#include "bombing/server_tracker.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "bombing/prefix_store.h"
#include "bombing/tracking_layout.h"
#include "bombing/tracking_script.h"
#include "harness/harness.h"
#include "harness/redis_server.h"
#include "harness/tracking_file.h"

namespace vorlix {
namespace {

using testing::RedisServer;

#define SKIP_WITHOUT_REDIS() \
    if (!testing::redis_installed()) GTEST_SKIP() << "redis-server is not installed"

store::Connection connect(const RedisServer& server) {
    store::Failure failure;
    store::Connection c = store::Connection::to_socket(server.socket(), 5000, failure);
    EXPECT_TRUE(c.valid()) << failure.text;
    return c;
}

store::Reply ask(store::Connection& c, const store::Command& command) {
    std::vector<store::Reply> replies;
    store::Failure failure;
    EXPECT_TRUE(c.exchange({command}, replies, failure)) << failure.text;
    return replies.empty() ? store::Reply{} : replies[0];
}

// The tracking file as the server's expiry leaves it: a record whose
// times have all aged out is gone. (With Bombing_Amount 0 the file would
// still hold such a record and leave it out without counting the run;
// the server, where it has expired, counts the run as a first one.)
std::string expired(std::string_view file, double now, std::int32_t window) {
    std::optional<TrackingSections> sections = parse_tracking(file);
    if (!sections) return std::string(file);
    for (auto& section : *sections)
        std::erase_if(section, [&](const TrackRecord& record) {
            for (std::uint64_t bits : record.times)
                if (std::trunc((now - std::bit_cast<double>(bits)) / 3600.0) < window) return false;
            return true;
        });
    return testing::tracking_bytes(*sections);
}

bool all_aged_out(const TrackRecord& record, double now, std::int32_t window) {
    for (std::uint64_t bits : record.times)
        if (std::trunc((now - std::bit_cast<double>(bits)) / 3600.0) < window) return false;
    return true;
}

void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The same for the prefix store of IPv6 clients.
std::string expired_prefixes(std::string_view file, double now, std::int32_t window) {
    std::optional<std::vector<TrackRecord>> records = parse_prefix_store(file);
    if (!records) return std::string(file);
    std::erase_if(*records, [&](const TrackRecord& r) { return all_aged_out(r, now, window); });
    std::string out;
    put_u32(out, 8);
    put_u32(out, static_cast<std::uint32_t>(records->size()));
    for (const TrackRecord& record : *records) {
        std::string rest = record.key + '\0';
        for (std::uint64_t bits : record.times)
            for (int i = 0; i < 8; ++i) rest.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
        put_u32(out, static_cast<std::uint32_t>(out.size() + 4 + rest.size()));
        out += rest;
    }
    return out;
}

// The same refusals through the tracking file (and the prefix store of
// IPv6 clients) and through the server: several sources sharing some of
// their keys, clocks that move by minutes or hours across the window,
// Bombing_Amount 0, 1 and 5 over 15 hours, and windows of 1 hour and of
// none (no time is ever recent).
TEST(ServerTracker, TheScriptBansAtTheSameStepsAsTheTrackingFile) {
    SKIP_WITHOUT_REDIS();
    RedisServer server;
    store::Connection c = connect(server);
    std::mt19937 random(20261231);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // Three IPv4 clients and two IPv6 prefixes, each counted in the IP
    // key's place.
    const std::uint32_t ips[] = {0x0A000001, 0x0A000002, 0xC0000201, 0, 0};
    const char* prefixes[] = {"", "", "", "[2001:db8:1:2::/64]", "[2001:db8:5::/48]"};
    const char* rests[] = {"mx.example", "", "relay.example"};
    const char* senders[] = {"sam@x.org", "bob@y.org", ""};
    const std::size_t steps = testing::differential_cases(3000) / 3;
    for (auto [amount, window] : {std::pair{0, 15}, std::pair{1, 15}, std::pair{5, 15},
                                  std::pair{0, 0}, std::pair{3, 0}, std::pair{2, 1}}) {
        ask(c, {"FLUSHALL"});
        std::string file, prefix_store;
        double now = 1.8e9;
        for (std::size_t step = 0; step < steps; ++step) {
            // Mostly minutes apart, sometimes hours, now and then a window.
            const double moves[] = {60, 600, 3600, 5 * 3600, 15 * 3600, 15 * 3600 - 1};
            now += pick(4) == 0 ? moves[pick(std::size(moves))] : 0;
            const std::size_t client = pick(std::size(ips));
            const TrackingKeys keys{ips[client], rests[pick(3)], senders[pick(3)],
                                    prefixes[client]};
            TrackingRebuild local =
                rebuild_tracking(expired(file, now, window), keys, now, amount, window);
            file = local.content;
            if (!keys.ipv6_prefix.empty()) {
                PrefixRebuild prefix =
                    rebuild_prefix_store(expired_prefixes(prefix_store, now, window),
                                         keys.ipv6_prefix, now, amount, window);
                prefix_store = prefix.content;
                local.banned[ip_section] = prefix.banned;
            }
            std::vector<bool> banned;
            store::Failure failure;
            ASSERT_TRUE(record_with_script(c, server_keys(keys), static_cast<std::time_t>(now),
                                           amount, window, banned, failure))
                << failure.text;
            ASSERT_EQ(banned, std::vector<bool>(local.banned.begin(), local.banned.end()))
                << "Bombing_Amount " << amount << ", Bombing_time " << window << ", step " << step;
        }
    }
}

TEST(ServerTracker, TheKeysTheirLifetimeAndThePublishedBans) {
    SKIP_WITHOUT_REDIS();
    RedisServer server;
    store::Connection c = connect(server);
    const TrackingKeys keys{0x0A000001, std::string_view("mx\0cut", 6), "sam@x.org"};
    const std::vector<ServerKey> server_side = server_keys(keys);
    std::vector<std::string> names;
    for (const ServerKey& key : server_side) names.push_back(key.name);
    EXPECT_EQ(names, (std::vector<std::string>{"vorlix:track:ip:10.0.0.1", "vorlix:track:domain:mx",
                                               "vorlix:track:sender:sam@x.org"}));
    std::vector<bool> banned;
    store::Failure failure;
    for (std::time_t now : {1800000000, 1800000060, 1800003600})
        ASSERT_TRUE(record_with_script(c, server_side, now, 3, 15, banned, failure));
    EXPECT_EQ(banned, std::vector<bool>(3, false));
    std::vector<std::string> times;
    for (const store::Reply& r :
         ask(c, {"LRANGE", "vorlix:track:sender:sam@x.org", "0", "-1"}).elements)
        times.push_back(r.text);
    EXPECT_EQ(times, (std::vector<std::string>{"1800000000", "1800000060", "1800003600"}));
    EXPECT_EQ(ask(c, {"TTL", "vorlix:track:ip:10.0.0.1"}).integer, 15 * 3600);
    // The fourth refusal bans every key and removes it; each ban is one
    // entry of the stream.
    ASSERT_TRUE(record_with_script(c, server_side, 1800007200, 3, 15, banned, failure));
    EXPECT_EQ(banned, std::vector<bool>(3, true));
    EXPECT_EQ(ask(c, {"EXISTS", names[0], names[1], names[2]}).integer, 0);
    std::vector<std::string> published;
    for (const store::Reply& entry : ask(c, {"XRANGE", "vorlix:bans", "-", "+"}).elements) {
        std::string fields;
        for (const store::Reply& field : entry.elements[1].elements) fields += field.text + " ";
        published.push_back(fields);
    }
    EXPECT_EQ(published, (std::vector<std::string>{
                             "file blacklist_temp key [10.0.0.1] time 1800007200 ",
                             "file blacklist_domain_temp key mx time 1800007200 ",
                             "file blacklist_sender_temp key sam@x.org time 1800007200 "}));
    // Bombing_time 0: no time is ever recent, and nothing is kept.
    ASSERT_TRUE(record_with_script(c, server_side, 1800007200, 3, 0, banned, failure));
    EXPECT_EQ(ask(c, {"EXISTS", names[0], names[1], names[2]}).integer, 0);
}

TEST(ServerTracker, AServerThatDoesNotKnowTheScriptIsSentItWhole) {
    SKIP_WITHOUT_REDIS();
    RedisServer server;
    store::Connection c = connect(server);
    EXPECT_EQ(ask(c, {"SCRIPT", "EXISTS", std::string(tracking_script_sha1)}).elements[0].integer,
              0);
    std::vector<bool> banned;
    store::Failure failure;
    ASSERT_TRUE(
        record_with_script(c, server_keys({1, "a", "b"}), 1800000000, 5, 15, banned, failure));
    // The digest that the filter calls it by is the server's own.
    EXPECT_EQ(ask(c, {"SCRIPT", "EXISTS", std::string(tracking_script_sha1)}).elements[0].integer,
              1);
    EXPECT_EQ(ask(c, {"SCRIPT", "LOAD", std::string(tracking_script)}).text, tracking_script_sha1);
    // A key that holds something else is replaced by a record.
    ask(c, {"SET", "vorlix:track:domain:a", "x"});
    ASSERT_TRUE(
        record_with_script(c, server_keys({1, "a", "b"}), 1800000001, 5, 15, banned, failure))
        << failure.text;
    EXPECT_EQ(ask(c, {"LLEN", "vorlix:track:domain:a"}).integer, 1);
    EXPECT_EQ(ask(c, {"LLEN", "vorlix:track:sender:b"}).integer, 2);
}

}  // namespace
}  // namespace vorlix
