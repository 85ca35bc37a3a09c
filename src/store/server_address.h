// NAME
//   server_address - the addresses of the tracking servers
// SYNOPSIS
//   ServerAddress, ServerList, parse_server_list(text), address_text(address)
// DESCRIPTION
//   `Tracking_Server` is a comma-separated list of addresses, tried in
//   order:
//     redis://[USER@]HOST[:PORT][/DB]   port 6379, database 0; an IPv6
//                                        HOST stands in brackets
//     unix:PATH[?db=N]                   a unix socket, database 0
//     sentinel://HOST[:PORT][,HOST[:PORT]...]/NAME
//                                        port 26379; the primary that the
//                                        first answering sentinel names
//                                        for NAME
//   A comma ends an address only where the next one begins with one of
//   the three schemes (letters in any case), so that the hosts of a
//   sentinel address and a socket path may hold commas. Blanks around an
//   address are dropped.
// DIAGNOSTICS
//   An address that does not parse is left out of the list, with a text
//   that says why in `errors`. An address that carries a password
//   ("USER:PASSWORD@") is refused: the password belongs in its own file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::store {

struct HostPort {
    std::string host;
    int port = 0;
};

struct ServerAddress {
    enum class Kind { tcp, unix_socket, sentinel };
    Kind kind = Kind::tcp;
    std::string text;                 // the address as the list gives it
    std::string user;                 // tcp: the ACL user, empty for none
    HostPort server;                  // tcp
    std::string path;                 // unix_socket
    std::int64_t database = 0;        // tcp and unix_socket
    std::vector<HostPort> sentinels;  // sentinel
    std::string name;                 // sentinel: the watched primary's name
};

struct ServerList {
    std::vector<ServerAddress> servers;
    std::vector<std::string> errors;  // one text per address left out
};

ServerList parse_server_list(std::string_view text);

// "HOST:PORT", with brackets around an IPv6 HOST.
std::string host_port_text(const HostPort& host);

}  // namespace vorlix::store
