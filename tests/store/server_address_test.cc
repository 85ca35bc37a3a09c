// The addresses of Tracking_Server: each form with its defaults, the
// commas of a sentinel address and a socket path, and the addresses that
// are left out with the reason.
#include "store/server_address.h"

#include <gtest/gtest.h>

namespace vorlix::store {
namespace {

// One line per address: kind, then what it goes to.
std::string described(const ServerAddress& a) {
    std::string text;
    switch (a.kind) {
        case ServerAddress::Kind::tcp:
            text = "tcp ";
            if (!a.user.empty()) text.append(a.user).append("@");
            text.append(host_port_text(a.server)).append(" db ").append(std::to_string(a.database));
            break;
        case ServerAddress::Kind::unix_socket:
            text.append("unix ").append(a.path).append(" db ").append(std::to_string(a.database));
            break;
        case ServerAddress::Kind::sentinel:
            text = "sentinel";
            for (const HostPort& s : a.sentinels) text.append(" ").append(host_port_text(s));
            text.append(" name ").append(a.name);
            break;
    }
    return text;
}

TEST(ServerAddress, EachFormAndItsDefaults) {
    struct Case {
        const char* text;
        std::vector<std::string> want;  // the addresses, then the errors
    } cases[] = {
        {"redis://10.0.0.5", {"tcp 10.0.0.5:6379 db 0"}},
        {"redis://filter@db.example:7000/3", {"tcp filter@db.example:7000 db 3"}},
        {"REDIS://[::1]:6380/1", {"tcp [::1]:6380 db 1"}},
        {"redis://h/", {"tcp h:6379 db 0"}},
        {"unix:/run/redis/redis.sock", {"unix /run/redis/redis.sock db 0"}},
        {"unix:/tmp/a,b.sock?db=2", {"unix /tmp/a,b.sock db 2"}},
        {"sentinel://s1,s2:26380, s3/mymaster",
         {"sentinel s1:26379 s2:26380 s3:26379 name mymaster"}},
        {" unix:/a.sock , sentinel://s1,s2/m,redis://h:1 ",
         {"unix /a.sock db 0", "sentinel s1:26379 s2:26379 name m", "tcp h:1 db 0"}},
        {"", {}},
        {"redis://u:secret@h",
         {"error redis://u:secret@h: a password in the address: it belongs in "
          "Tracking_Server_Password_File"}},
        {"redis://h:0,redis://h:65536,redis://h:x,redis://:1",
         {"error redis://h:0: the port is not a number from 1 to 65535",
          "error redis://h:65536: the port is not a number from 1 to 65535",
          "error redis://h:x: the port is not a number from 1 to 65535",
          "error redis://:1: no host"}},
        {"redis://h/x,unix:,unix:/s?db=-1",
         {"error redis://h/x: the database is not a number", "error unix:: no socket path",
          "error unix:/s?db=-1: the database is not a number"}},
        {"sentinel://s1,s2,sentinel://s/",
         {"error sentinel://s1,s2: no primary name after \"/\"",
          "error sentinel://s/: no primary name after \"/\""}},
        {"http://h,redis://[::1",
         {"error http://h: not a redis://, unix: or sentinel:// address",
          "error redis://[::1: an IPv6 host without its \"]\""}},
    };
    for (const Case& c : cases) {
        ServerList list = parse_server_list(c.text);
        std::vector<std::string> got;
        for (const ServerAddress& a : list.servers) got.push_back(described(a));
        for (const std::string& e : list.errors) got.push_back(std::string("error ").append(e));
        EXPECT_EQ(got, c.want) << c.text;
    }
}

}  // namespace
}  // namespace vorlix::store
