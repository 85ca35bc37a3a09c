// NAME
//   metrics_server - the milter's /metrics over HTTP, through libmicrohttpd
// SYNOPSIS
//   MetricsServer: listen(address, error), start(render), stop()
// DESCRIPTION
//   --metrics inet:PORT@HOST (inet6:PORT@HOST for an IPv6 address) opens
//   the listening socket at start-up, before the milter gives up root and
//   detaches, so that a mistake in the address stops the start; start()
//   then serves it from libmicrohttpd's own thread: GET (or HEAD) of
//   /metrics answers 200 with the text that `render` makes, in the
//   Prometheus text format (version 0.0.4); any other path is 404, any
//   other method 405. A few connections at a time, each for at most ten
//   seconds: a scraper that hangs cannot hold the milter's resources.
// DIAGNOSTICS
//   listen and start return false and say why in `error`.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct MHD_Daemon;

namespace vorlix::milter {

class MetricsServer {
  public:
    MetricsServer() = default;
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    bool listen(const std::string& address, std::string& error);
    bool start(std::function<std::string()> render, std::string& error);
    void stop();
    // The port listened on (the one the kernel chose for port 0).
    int port() const { return port_; }

  private:
    int socket_ = -1;
    int port_ = 0;
    MHD_Daemon* daemon_ = nullptr;
    std::function<std::string()> render_;
};

}  // namespace vorlix::milter
