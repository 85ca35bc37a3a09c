// Hosts that share a tracking server: a ban that the filter decides on one
// host reaches the tables that vorlix-bans writes on another, once; an
// entry that cannot be used is skipped; a server that is down leaves the
// published bans to the next pass.
#include <gtest/gtest.h>

#include <memory>

#include "bans/bans.h"
#include "harness/harness.h"
#include "harness/redis_server.h"
#include "platform/platform.h"
#include "store/connection.h"

namespace vorlix::bans {
namespace {

using vorlix::testing::crlf;
using vorlix::testing::default_settings;
using vorlix::testing::file_bytes;
using vorlix::testing::RedisServer;
using vorlix::testing::Sandbox;

const std::string cidr_head = "# written by vorlix-bans: client addresses banned by vorlix\n";
const std::string sender_head = "# written by vorlix-bans: senders banned by vorlix\n";

// One host: the filter's program directory and its state directory.
struct Host {
    Sandbox box;
    void use(const RedisServer& server) {
        // The password file is named relative to the state directory, the
        // filter's current directory.
        box.settings(default_settings({{"Mailbombing", "1"},
                                       {"Bombing_Amount", "1"},
                                       {"Tracking_Server", server.address()},
                                       {"Tracking_Server_Password_File", "pw"}}));
        box.write("work/pw", "s3cret\n");
    }
    // One pass of vorlix-bans, with what it wrote on standard error.
    std::pair<int, std::string> pass() const {
        ::testing::internal::CaptureStderr();
        int status = run_bans({"--state-dir", box.work(), "--table-dir", box.work() + "/bans",
                               "--filter", box.bin() + "/vorlix", "--reject-text", "banned"});
        return {status, ::testing::internal::GetCapturedStderr()};
    }
    std::string table(const std::string& file) const {
        return file_bytes(box.work() + "/bans/" + file);
    }
};

store::Reply ask(const RedisServer& server, const store::Command& command) {
    store::Failure failure;
    store::Connection c = store::Connection::to_socket(server.socket(), 5000, failure);
    std::vector<store::Reply> replies;
    EXPECT_TRUE(c.exchange({{"AUTH", "s3cret"}, command}, replies, failure)) << failure.text;
    return replies.size() < 2 ? store::Reply{} : replies[1];
}

void publish(const RedisServer& server, const std::string& file, const std::string& key,
             const std::string& time) {
    ask(server, {"XADD", "vorlix:bans", "*", "file", file, "key", key, "time", time});
}

TEST(PublishedBans, ABanOfOneHostReachesTheTablesOfTheOther) {
    if (!vorlix::testing::redis_installed()) GTEST_SKIP() << "redis-server is not installed";
    auto server = std::make_unique<RedisServer>(RedisServer::with({"--requirepass", "s3cret"}));
    Host bombed, other;
    bombed.use(*server);
    other.use(*server);
    // Two refusals on the first host ban the client, its name and the sender.
    bombed.box.write("bin/adress", "200:<sam@x.org>\r\n");
    bombed.box.write("work/nf", crlf("[10.0.0.1] mx.example\nH\n<sam@x.org>\n\nr@a.b\n"));
    bombed.box.write("work/msg", crlf("From: <sam@x.org>\nSubject: A fine subject\n\nbody\n"));
    for (int run = 0; run < 2; ++run) ASSERT_EQ(bombed.box.run({"nf", "msg"}).exit_code, 3);
    ASSERT_FALSE(other.box.exists("work/blacklist_temp"));

    EXPECT_EQ(other.pass(), std::make_pair(0, std::string()));
    EXPECT_EQ(other.table("client_access.cidr"), cidr_head + "10.0.0.1 REJECT banned\n");
    EXPECT_EQ(other.table("sender_access"), sender_head + "sam@x.org REJECT banned\n");
    EXPECT_NE(other.table("client_name_access.regexp").find("/^mx\\.example$/ REJECT banned\n"),
              std::string::npos);
    // The host that banned has them twice, in its files and on the
    // server: once in its tables.
    EXPECT_EQ(bombed.pass().first, 0);
    EXPECT_EQ(bombed.table("client_access.cidr"), other.table("client_access.cidr"));
    const std::string state = other.table("state");
    EXPECT_EQ(other.pass().first, 0);
    EXPECT_EQ(other.table("state"), state);

    // Entries that cannot be used are skipped, the others taken.
    const std::string now = std::to_string(platform::now());
    publish(*server, "blacklist_elsewhere", "[10.0.0.2]", now);
    publish(*server, "blacklist_temp", "[10.0.0.3]", "soon");
    publish(*server, "blacklist_temp", "[10.0.0.04]", now);
    publish(*server, "blacklist_temp", "[10.0.0.5]", now);
    publish(*server, "blacklist_ipv6_temp", "[2001:db8:1:2::/64]", now);
    publish(*server, "blacklist_ipv6_temp", "[2001:db8:1:2::1/64]", now);
    auto [status, errors] = other.pass();
    EXPECT_EQ(status, 1);
    const std::vector<std::string> reasons{"\"blacklist_elsewhere\" is not a ban file",
                                           "the time is not a number of seconds",
                                           "the key is not a client address [a.b.c.d]",
                                           "the key is not an IPv6 prefix [address/length]"};
    for (const std::string& reason : reasons)
        EXPECT_NE(errors.find(" skipped: " + reason + "\n"), std::string::npos) << errors;
    const std::string cidr = cidr_head +
                             "10.0.0.1 REJECT banned\n10.0.0.5 REJECT banned\n"
                             "2001:db8:1:2::/64 REJECT banned\n";
    EXPECT_EQ(other.table("client_access.cidr"), cidr);

    // A server that is down: the bans in force stay, and what is published
    // meanwhile on a server that is back is read on the next pass.
    server->stop();
    std::tie(status, errors) = other.pass();
    EXPECT_EQ(status, 1);
    EXPECT_NE(errors.find("vorlix-bans: Tracking_Server vorlix:bans: no server answers ("),
              std::string::npos)
        << errors;
    EXPECT_EQ(other.table("client_access.cidr"), cidr);
    server = std::make_unique<RedisServer>(RedisServer::with({"--requirepass", "s3cret"}));
    other.use(*server);
    publish(*server, "blacklist_sender_temp", "bob@y.org", now);
    EXPECT_EQ(other.pass(), std::make_pair(0, std::string()));
    EXPECT_EQ(other.table("sender_access"),
              sender_head + "bob@y.org REJECT banned\nsam@x.org REJECT banned\n");
}

}  // namespace
}  // namespace vorlix::bans
