// Connections to private servers: each kind of address, the password and
// the user, the database, and every way a server can fail, each with its
// errno and within the time limit.
#include "store/connection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "harness/redis_server.h"
#include "harness/temp_cwd.h"

namespace vorlix::store {
namespace {

using testing::RedisServer;

#define SKIP_WITHOUT_REDIS() \
    if (!testing::redis_installed()) GTEST_SKIP() << "redis-server is not installed"

ServerAddress address_of(const std::string& text) {
    ServerList list = parse_server_list(text);
    EXPECT_EQ(list.servers.size(), 1u) << text;
    return list.servers.empty() ? ServerAddress{} : list.servers[0];
}

// The reply to one command, as text ("error ..." for an error reply).
std::string ask(Connection& c, const Command& command) {
    std::vector<Reply> replies;
    Failure failure;
    if (!c.exchange({command}, replies, failure)) return "failed " + std::to_string(failure.error);
    const Reply& r = replies[0];
    if (r.type == Reply::Type::error) return "error " + r.text;
    if (r.type == Reply::Type::integer) return std::to_string(r.integer);
    return r.text;
}

TEST(Connection, ReachesEachKindOfAddressAndItsDatabase) {
    SKIP_WITHOUT_REDIS();
    RedisServer server(RedisServer::on_port());
    RedisServer sentinel(RedisServer::watching(server.port()));
    const std::string key("k\0ey", 4);  // keys are bytes
    for (const std::string& text :
         {server.address() + "/2", "unix:" + server.socket() + "?db=2", sentinel.address()}) {
        Failure failure;
        Connection c = open_server(address_of(text), std::nullopt, 1000, failure);
        ASSERT_TRUE(c.valid()) << text << ": " << failure.text;
        EXPECT_EQ(ask(c, {"SET", key, text}), "OK");
    }
    Failure failure;
    Connection c = open_server(address_of(server.address()), std::nullopt, 1000, failure);
    EXPECT_EQ(ask(c, {"SELECT", "2"}), "OK");
    EXPECT_EQ(ask(c, {"GET", key}), "unix:" + server.socket() + "?db=2");
    EXPECT_EQ(ask(c, {"SELECT", "0"}), "OK");
    EXPECT_EQ(ask(c, {"GET", key}), sentinel.address());
}

TEST(Connection, ThePasswordAndTheUser) {
    SKIP_WITHOUT_REDIS();
    RedisServer server(RedisServer::with(
        {"--requirepass", "s3cret", "--user", "filter", "on", ">f1lter", "~*", "+@all"}));
    const std::string at = "unix:" + server.socket();
    struct Case {
        std::string address;
        std::optional<std::string> password;
        int error;  // 0: a connection that works
    } cases[] = {
        {at, "s3cret", 0},
        {"redis://filter@127.0.0.1:1", std::nullopt, ECONNREFUSED},
        {at, "wrong", EIO},
        {at, std::nullopt, 0},  // connected, but every command is refused
    };
    for (const Case& c : cases) {
        Failure failure;
        Connection connection = open_server(address_of(c.address), c.password, 1000, failure);
        EXPECT_EQ(connection.valid() ? 0 : failure.error, c.error) << c.address;
        EXPECT_EQ(failure.text.find(c.password.value_or("-")), std::string::npos) << failure.text;
    }
    Failure failure;
    Connection none = open_server(address_of(at), std::nullopt, 1000, failure);
    EXPECT_TRUE(ask(none, {"GET", "k"}).starts_with("error NOAUTH")) << ask(none, {"GET", "k"});
    // A user of the access lists: AUTH USER PASSWORD on a TCP address.
    RedisServer tcp(RedisServer::on_port({"--user", "filter", "on", ">f1lter", "~*", "+@all"}));
    const std::string user_at = "redis://filter@127.0.0.1:" + std::to_string(tcp.port());
    Connection user = open_server(address_of(user_at), "f1lter", 1000, failure);
    ASSERT_TRUE(user.valid()) << failure.text;
    EXPECT_EQ(ask(user, {"ACL", "WHOAMI"}), "filter");
    Connection wrong = open_server(address_of(user_at), "s3cret", 1000, failure);
    EXPECT_FALSE(wrong.valid());
    EXPECT_EQ(failure.error, EIO);
    EXPECT_TRUE(failure.text.find("WRONGPASS") != std::string::npos) << failure.text;
}

TEST(Connection, EachFailureHasItsErrnoAndCostsAtMostTheLimit) {
    SKIP_WITHOUT_REDIS();
    testing::HangingServer hanging;
    RedisServer server(RedisServer::on_port());
    RedisServer sentinel(RedisServer::watching(server.port()));
    const std::string sentinel_port = std::to_string(sentinel.port());
    struct Case {
        std::string address;
        int error;
    } cases[] = {
        {"redis://127.0.0.1:" + std::to_string(testing::free_port()), ECONNREFUSED},
        {"unix:/nonexistent/redis.sock", ENOENT},
        {hanging.address(), EAGAIN},
        {server.address() + "/99999", EIO},  // no such database
        {"sentinel://127.0.0.1:" + sentinel_port + "/other", EIO},
        {"sentinel://127.0.0.1:" + std::to_string(hanging.port()) + "/mymaster", EAGAIN},
        // Sentinels that never answer share the one limit of the address.
        {"sentinel://127.0.0.1:" + std::to_string(hanging.port()) +
             ",127.0.0.1:" + std::to_string(hanging.port()) +
             ",127.0.0.1:" + std::to_string(hanging.port()) + "/mymaster",
         EAGAIN},
    };
    for (const Case& c : cases) {
        auto start = std::chrono::steady_clock::now();
        Failure failure;
        Connection connection = open_server(address_of(c.address), std::nullopt, 150, failure);
        std::vector<Reply> replies;
        // Without a password nothing is sent before the first command.
        if (connection.valid()) {
            EXPECT_FALSE(connection.exchange({{"PING"}}, replies, failure)) << c.address;
        }
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(failure.error, c.error) << c.address << ": " << failure.text;
        EXPECT_LT(took, std::chrono::milliseconds(400)) << c.address;
    }
    // A server that goes away under an open connection: the write fails
    // with EPIPE or the read sees the end, and the process lives on.
    Failure failure;
    Connection c = open_server(address_of(server.address()), std::nullopt, 1000, failure);
    ASSERT_TRUE(c.valid());
    server.stop();
    std::vector<Reply> replies;
    EXPECT_FALSE(c.exchange({{"PING"}, {"PING"}}, replies, failure));
    EXPECT_TRUE(failure.error == EPIPE || failure.error == ECONNRESET) << failure.error;
}

class PasswordFile : public testing::InTempDirectory {};

TEST_F(PasswordFile, TheFirstLineIsThePassword) {
    struct Case {
        std::string bytes;
        std::optional<std::string> want;
    } cases[] = {
        {"s3cret\r\nsecond\n", "s3cret"}, {"s3cret", "s3cret"}, {"pass word\n", "pass word"},
        {"\nsecond\n", std::nullopt},     {"", std::nullopt},
    };
    for (const Case& c : cases) {
        testing::write_bytes("password", c.bytes);
        std::optional<std::string> got = "unchanged";
        EXPECT_EQ(read_password_file("password", got), 0);
        EXPECT_EQ(got, c.want) << c.bytes;
    }
    std::optional<std::string> got;
    EXPECT_EQ(read_password_file("missing", got), ENOENT);
}

}  // namespace
}  // namespace vorlix::store
