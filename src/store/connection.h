// NAME
//   connection - one connection to a tracking server, with a time limit
// SYNOPSIS
//   Reply, Failure, Connection, open_server(address, password, timeout_ms,
//   failure), read_password_file(path, password)
// DESCRIPTION
//   The only place that speaks to a tracking server. A Connection is made
//   to one host (TCP or a unix socket); from the moment it is made, the
//   connect and every reply after it must come within the one time limit
//   that it was made with, so that a server that accepts and never answers
//   costs a caller at most that limit. exchange() sends its commands
//   together (one write) and reads one reply for each.
//   open_server gives a connection that is ready for commands: for a
//   redis:// or unix: address, to that server; for a sentinel:// address,
//   to the primary that the first answering sentinel names, the sentinels
//   asked in turn and the primary sharing the one limit. With a password, the
//   connection is authenticated first (AUTH PASSWORD, or AUTH USER
//   PASSWORD with a user in the address); a database other than 0 is
//   selected.
//   read_password_file takes the first line of the file (up to its first
//   CR or LF); an empty first line is no password.
//   A write to a server that has gone away fails with EPIPE instead of
//   ending the process.
// DIAGNOSTICS
//   Every failure gives an errno: that of the failed connect, send or
//   read (ECONNREFUSED, ENOENT for a missing socket, EAGAIN for a reply
//   that did not come in time, ETIMEDOUT for a connect that did not),
//   ECONNRESET for a server that closed the connection, EPROTO for a reply
//   that cannot be read, EHOSTUNREACH for a host name that does not
//   resolve, and EIO for an error reply (a wrong password, a database
//   that does not exist, a sentinel that knows no such primary), with a
//   short text for a person. The password never appears in a text.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/server_address.h"

struct redisContext;

namespace vorlix::store {

struct Reply {
    enum class Type { string, array, integer, nil, status, error };
    Type type = Type::nil;
    std::string text;  // string, status and error replies
    std::int64_t integer = 0;
    std::vector<Reply> elements;  // array replies
};

struct Failure {
    int error = 0;     // errno; 0: none
    std::string text;  // what failed, for a person
};

using Command = std::vector<std::string>;

class Connection {
  public:
    Connection();
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    static Connection to_host(const HostPort& host, int timeout_ms, Failure& failure);
    static Connection to_socket(const std::string& path, int timeout_ms, Failure& failure);

    bool valid() const;
    // One reply per command, in order; false when a command could not be
    // sent or a reply not read (an error reply is a reply).
    bool exchange(const std::vector<Command>& commands, std::vector<Reply>& replies,
                  Failure& failure);
    // What the connection goes to, "HOST:PORT" or the socket path.
    const std::string& peer() const { return peer_; }

  private:
    static Connection made(std::string peer, int timeout_ms, Failure& failure,
                           const std::function<redisContext*(timeval)>& connect);
    struct Context;
    std::unique_ptr<Context> context_;
    std::chrono::steady_clock::time_point deadline_{};
    std::string peer_;
};

// A failure for an error reply.
Failure reply_failure(const std::string& what, const Reply& reply);

Connection open_server(const ServerAddress& address, const std::optional<std::string>& password,
                       int timeout_ms, Failure& failure);

// 0, or errno of the open or the read.
int read_password_file(const std::string& path, std::optional<std::string>& password);

}  // namespace vorlix::store
