// Whole runs of several hosts (each a program directory and a current
// directory of its own) that share one tracking server: the count over
// all of them, in turn and at once; and every way the server can fail,
// after which the run records in its own tracking file, says so in the
// error log and keeps its verdict.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "harness/harness.h"
#include "harness/redis_server.h"
#include "store/connection.h"

namespace vorlix {
namespace {

using testing::crlf;
using testing::default_settings;
using testing::mask_times;
using testing::RedisServer;
using testing::Sandbox;

#define SKIP_WITHOUT_REDIS() \
    if (!testing::redis_installed()) GTEST_SKIP() << "redis-server is not installed"

const std::string name_file = crlf("[10.0.0.1] mx.example\nH\n<sam@x.org>\n\nr@a.b\n");
const std::string message =
    "From: Sam <sam@x.org>\r\nSubject: A fine subject\r\n\r\nThe body of the message.\r\n";
const std::string refused_log = crlf(
    "<TIME>\nSending IP-Adress: [10.0.0.1] mx.example\nHELO Adress: H\nMail From Address: "
    "<sam@x.org>\nAScore : 200, sam@x.org\nTotal Score : 200 \nMessage rejected\n\n");

struct Host {
    Sandbox box;
    explicit Host(const std::string& servers,
                  std::vector<std::pair<std::string, std::string>> more = {}) {
        more.insert(more.begin(), {{"Mailbombing", "1"}, {"Tracking_Server", servers}});
        box.settings(default_settings(more));
        box.write("bin/adress", "200:<sam@x.org>\r\n");
        box.write("work/nf", name_file);
        box.write("work/msg", message);
    }
    int reject() const { return box.run({"nf", "msg"}).exit_code; }
    // The bans in one of the host's ban files.
    int bans(const std::string& file) const {
        std::string bytes = box.read("work/" + file);
        if (bytes == "<missing>") return 0;
        int count = 0;
        for (std::size_t at = bytes.find("\r\r\n\r\n"); at != std::string::npos;
             at = bytes.find("\r\r\n\r\n", at + 1))
            ++count;
        return count;
    }
};

std::vector<std::unique_ptr<Host>> hosts_of(int count, const std::string& servers) {
    std::vector<std::unique_ptr<Host>> hosts;
    for (int i = 0; i < count; ++i) hosts.push_back(std::make_unique<Host>(servers));
    return hosts;
}

store::Reply ask(const RedisServer& server, const store::Command& command) {
    store::Failure failure;
    store::Connection c = store::Connection::to_socket(server.socket(), 5000, failure);
    std::vector<store::Reply> replies;
    EXPECT_TRUE(c.exchange({command}, replies, failure)) << failure.text;
    return replies.empty() ? store::Reply{} : replies[0];
}

const char* const ban_files[] = {"blacklist_temp", "blacklist_domain_temp",
                                 "blacklist_sender_temp"};

// What the hosts leave: the bans in each host's files (the same for every
// key), and whether any host has a tracking file.
std::vector<int> bans_per_host(const std::vector<std::unique_ptr<Host>>& hosts) {
    std::vector<int> bans;
    for (const auto& host : hosts) {
        bans.push_back(host->bans(ban_files[0]));
        for (const char* file : ban_files) EXPECT_EQ(host->bans(file), bans.back()) << file;
        EXPECT_FALSE(host->box.exists("work/tracking"));
    }
    return bans;
}

TEST(SharedTracking, HostsCountTogetherInTurnAndAtOnce) {
    SKIP_WITHOUT_REDIS();
    for (int count : {2, 4}) {
        RedisServer server;
        auto hosts = hosts_of(count, server.address());
        // With the default Bombing_Amount 5, the sixth and the twelfth
        // refusal over all hosts ban, each on the host that makes it.
        for (int run = 1; run <= 13; ++run) ASSERT_EQ(hosts[(run - 1) % count]->reject(), 3);
        std::vector<int> want(count, 0);
        ++want[5 % count];
        ++want[11 % count];
        EXPECT_EQ(bans_per_host(hosts), want) << count << " hosts";
        EXPECT_EQ(ask(server, {"LLEN", "vorlix:track:sender:sam@x.org"}).integer, 1);
        EXPECT_EQ(ask(server, {"XLEN", "vorlix:bans"}).integer, 6);
    }
    for (int count : {2, 4}) {
        // 40 refusals at once over the hosts: no update is lost and no
        // count bans twice.
        RedisServer server;
        auto hosts = hosts_of(count, server.address());
        std::vector<std::thread> threads;
        std::vector<std::vector<testing::RunResult>> results(count);
        for (int h = 0; h < count; ++h)
            threads.emplace_back([&, h] {
                results[h] = hosts[h]->box.run_together({"nf", "msg"}, 40 / count);
            });
        for (std::thread& t : threads) t.join();
        for (const auto& of_host : results)
            for (const testing::RunResult& r : of_host) EXPECT_EQ(r.exit_code, 3);
        int bans = 0;
        for (int b : bans_per_host(hosts)) bans += b;
        EXPECT_EQ(bans, 40 / 6) << count << " hosts";
        EXPECT_EQ(ask(server, {"LLEN", "vorlix:track:ip:10.0.0.1"}).integer, 40 % 6);
        EXPECT_EQ(ask(server, {"XLEN", "vorlix:bans"}).integer, 3 * (40 / 6));
    }
}

// An IPv6 client is counted on the server by its prefix: hosts of one /64
// refused by two mail servers add up, the sixth refusal bans the prefix
// into the ban file of IPv6 prefixes of the host that makes it, and
// nothing is counted under address 0 or in a local file.
TEST(SharedTracking, AnIpv6PrefixIsCountedOnTheServer) {
    SKIP_WITHOUT_REDIS();
    RedisServer server;
    auto hosts = hosts_of(2, server.address());
    for (const auto& host : hosts) host->box.write("bin/adress", "200:@x.org>\r\n");
    for (int run = 1; run <= 6; ++run) {
        const Host& host = *hosts[(run - 1) % 2];
        host.box.write("work/nf", crlf("[IPv6:2001:db8:1:2::" + std::to_string(run) + "] h" +
                                       std::to_string(run) + "\nH\n<s" + std::to_string(run) +
                                       "@x.org>\n\nr@a.b\n"));
        ASSERT_EQ(host.reject(), 3);
    }
    const std::string record = hosts[1]->box.read("work/blacklist_ipv6_temp");
    EXPECT_EQ(record.substr(0, 20), std::string("[2001:db8:1:2::/64]\0", 20));
    EXPECT_EQ(record.size(), 20u + 12 + 5);
    EXPECT_EQ(hosts[0]->bans("blacklist_ipv6_temp"), 0);
    for (const auto& host : hosts)
        for (const char* file : {"blacklist_temp", "tracking", "tracking_ipv6"})
            EXPECT_FALSE(host->box.exists(std::string("work/") + file)) << file;
    EXPECT_EQ(ask(server, {"EXISTS", "vorlix:track:ipv6:2001:db8:1:2::/64"}).integer, 0);
    EXPECT_EQ(ask(server, {"EXISTS", "vorlix:track:ip:0.0.0.0"}).integer, 0);
    EXPECT_EQ(ask(server, {"LLEN", "vorlix:track:sender:s1@x.org"}).integer, 1);
    const store::Reply bans = ask(server, {"XRANGE", "vorlix:bans", "-", "+"});
    ASSERT_EQ(bans.elements.size(), 1u);
    ASSERT_EQ(bans.elements[0].elements.size(), 2u);
    const std::vector<store::Reply>& fields = bans.elements[0].elements[1].elements;
    std::vector<std::string> texts;
    for (const store::Reply& field : fields) texts.push_back(field.text);
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(
        std::vector<std::string>(texts.begin(), texts.begin() + 4),
        (std::vector<std::string>{"file", "blacklist_ipv6_temp", "key", "[2001:db8:1:2::/64]"}));
    // One more refusal of the /64 starts counting afresh.
    hosts[0]->box.write("work/nf", crlf("[IPv6:2001:db8:1:2::99] h\nH\n<t@x.org>\n\nr@a.b\n"));
    ASSERT_EQ(hosts[0]->reject(), 3);
    EXPECT_EQ(ask(server, {"LLEN", "vorlix:track:ipv6:2001:db8:1:2::/64"}).integer, 1);
}

// Every failure of the server: the run records in its own tracking file,
// writes its error line when Log_errors is set, and refuses as before.
TEST(SharedTracking, WithoutAServerThatAnswersTheRunRecordsLocally) {
    SKIP_WITHOUT_REDIS();
    RedisServer primary(RedisServer::on_port());
    RedisServer replica(
        RedisServer::with({"--replicaof", "127.0.0.1", std::to_string(primary.port())}));
    RedisServer guarded(RedisServer::with({"--requirepass", "s3cret"}));
    RedisServer gone;
    gone.stop();
    testing::HangingServer hanging;
    testing::ClosingServer closing;
    struct Case {
        const char* name;
        std::string servers;
        std::string password;  // the first line of the password file; empty: none
        int error;
    } cases[] = {
        {"a server that is gone", gone.address(), "", ECONNREFUSED},
        {"no server at the socket", "unix:/nonexistent/redis.sock", "", ENOENT},
        {"a server that never answers", hanging.address(), "", EAGAIN},
        {"a server that ends in the middle of the run", closing.address(), "", ECONNRESET},
        {"a wrong password", guarded.address(), "wrong", EIO},
        {"no password", guarded.address(), "", EIO},
        {"a read-only replica", replica.address(), "", EIO},
        {"an address that does not parse", "redis://h:0", "", EINVAL},
        {"the last failure of a list", gone.address() + "," + hanging.address(), "", EAGAIN},
    };
    for (const Case& c : cases) {
        for (const char* log_errors : {"1", "0"}) {
            std::vector<std::pair<std::string, std::string>> more{
                {"Mailbombing", "1"}, {"Tracking_Server", c.servers}, {"Log_errors", log_errors}};
            Host host(c.servers, more);
            if (!c.password.empty())
                more.push_back({"Tracking_Server_Password_File", host.box.bin() + "/password"});
            host.box.settings(default_settings(more));
            host.box.write("bin/password", c.password + "\n");
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(host.reject(), 3) << c.name;
            // Each server of the list costs at most the limit (200 ms); a
            // run that waited for ever would not end at all.
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000))
                << c.name;
            EXPECT_EQ(mask_times(host.box.read("work/vorlix_error.log")),
                      log_errors[0] == '1'
                          ? crlf("<TIME>\n tracking_server " + std::to_string(c.error) + " \n")
                          : "<missing>")
                << c.name;
            EXPECT_EQ(mask_times(host.box.read("work/vorlix.log")), refused_log) << c.name;
            EXPECT_TRUE(host.box.exists("work/tracking")) << c.name;
        }
    }
    EXPECT_EQ(ask(primary, {"DBSIZE"}).integer, 0);
}

TEST(SharedTracking, TheRightPasswordASentinelAndTheNextServerOfTheList) {
    SKIP_WITHOUT_REDIS();
    RedisServer guarded(RedisServer::on_port({"--requirepass", "s3cret"}));
    RedisServer sentinel(RedisServer::watching(guarded.port()));
    testing::HangingServer hanging;
    RedisServer gone;
    gone.stop();
    const std::string servers[] = {
        guarded.address(),
        sentinel.address(),
        gone.address() + "," + hanging.address() + " , " + guarded.address(),
    };
    int runs = 0;
    for (const std::string& list : servers) {
        Host host(list);
        host.box.settings(
            default_settings({{"Mailbombing", "1"},
                              {"Tracking_Server", list},
                              {"Tracking_Server_Password_File", host.box.bin() + "/password"},
                              {"Tracking_Server_Timeout", "100"}}));
        host.box.write("bin/password", "s3cret\r\n");
        EXPECT_EQ(host.reject(), 3) << list;
        ++runs;
        EXPECT_FALSE(host.box.exists("work/vorlix_error.log")) << list;
        EXPECT_FALSE(host.box.exists("work/tracking")) << list;
    }
    store::Failure failure;
    store::ServerAddress at = store::parse_server_list(guarded.address()).servers[0];
    store::Connection c = store::open_server(at, "s3cret", 1000, failure);
    std::vector<store::Reply> replies;
    ASSERT_TRUE(c.exchange({{"LLEN", "vorlix:track:ip:10.0.0.1"}}, replies, failure));
    EXPECT_EQ(replies[0].integer, runs);
}

TEST(SharedTracking, AServerKilledBetweenRunsAndBack) {
    SKIP_WITHOUT_REDIS();
    auto server = std::make_unique<RedisServer>();
    Host host(server->address());
    EXPECT_EQ(host.reject(), 3);
    const std::string socket = server->socket();
    server->stop();
    EXPECT_EQ(host.reject(), 3);
    EXPECT_EQ(mask_times(host.box.read("work/vorlix_error.log")),
              crlf("<TIME>\n tracking_server " + std::to_string(ECONNREFUSED) + " \n"));
    EXPECT_TRUE(host.box.exists("work/tracking"));
    // A server back at the address takes the next record; the local file
    // is left as it is.
    server = std::make_unique<RedisServer>();
    host.box.settings(
        default_settings({{"Mailbombing", "1"}, {"Tracking_Server", server->address()}}));
    const std::string tracking = host.box.read("work/tracking");
    EXPECT_EQ(host.reject(), 3);
    EXPECT_EQ(host.box.read("work/tracking"), tracking);
    EXPECT_EQ(ask(*server, {"LLEN", "vorlix:track:ip:10.0.0.1"}).integer, 1);
}

}  // namespace
}  // namespace vorlix
