// NAME
//   redis_server - a private redis-server (or sentinel) for one test
// SYNOPSIS
//   RedisServer, redis_installed(), HangingServer
// DESCRIPTION
//   RedisServer starts redis-server without persistence in a directory of
//   its own, listening on a unix socket there and, when asked, on a free
//   loopback port, and waits until it answers PING. A sentinel watches a
//   primary on a loopback port (quorum 1). stop() ends it at once (by its
//   process id); the destructor does the same and removes its directory.
//   HangingServer is a loopback port that accepts connections and never
//   answers; ClosingServer one that reads the first request of each
//   connection and closes it, as a server that ends in the middle of a run.
// DIAGNOSTICS
//   The constructor throws when the server does not answer within 5 s.
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vorlix::testing {

bool redis_installed();

class RedisServer {
  public:
    struct Options {
        bool tcp = false;                // also listen on a loopback port
        std::vector<std::string> extra;  // more arguments, e.g. --requirepass
        int sentinel_of = 0;             // a sentinel that watches this port
        std::string primary_name = "mymaster";
    };
    static Options on_port(std::vector<std::string> extra = {}) {
        Options options;
        options.tcp = true;
        options.extra = std::move(extra);
        return options;
    }
    static Options with(std::vector<std::string> extra) {
        Options options;
        options.extra = std::move(extra);
        return options;
    }
    static Options watching(int port) {
        Options options;
        options.sentinel_of = port;
        return options;
    }

    RedisServer();
    explicit RedisServer(const Options& options);
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    const std::string& socket() const { return socket_; }
    int port() const { return port_; }
    // "unix:PATH", or "redis://127.0.0.1:PORT" for a TCP server, or
    // "sentinel://127.0.0.1:PORT/NAME" for a sentinel.
    std::string address() const;
    void stop();

  private:
    std::string directory_;
    std::string socket_;
    std::string name_;
    int port_ = 0;
    bool sentinel_ = false;
    pid_t pid_ = -1;
};

class HangingServer {
  public:
    HangingServer();
    ~HangingServer();
    HangingServer(const HangingServer&) = delete;
    HangingServer& operator=(const HangingServer&) = delete;
    int port() const { return port_; }
    std::string address() const { return "redis://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

class ClosingServer {
  public:
    ClosingServer();
    ~ClosingServer();
    ClosingServer(const ClosingServer&) = delete;
    ClosingServer& operator=(const ClosingServer&) = delete;
    std::string address() const { return "redis://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread serving_;
};

// A loopback port that nothing listens on right now.
int free_port();

}  // namespace vorlix::testing
