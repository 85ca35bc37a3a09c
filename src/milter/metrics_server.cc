/*
 * Answers HTTP requests for /metrics with a text made afresh for each one. The calls go in the
 * order listen, start, stop: listen() parses the address and opens the socket, start() hands it to
 * a libmicrohttpd daemon, and the daemon's thread enters on_request, which calls the render
 * function. That function therefore runs beside the milter's threads and must lock whatever it
 * shares with them. The object owns the socket until start() succeeds and the daemon owns it
 * afterwards; stop() releases either.
 */
#include "milter/metrics_server.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorlix::milter {

namespace {

constexpr const char* content_type = "text/plain; version=0.0.4; charset=utf-8";
// Unsigned, like the next one, because libmicrohttpd reads both as unsigned int from a variable
// argument list, where a wrong type is not converted.
constexpr unsigned connection_limit = 16;
constexpr unsigned connection_seconds = 10;

struct Endpoint {
    int family = AF_INET;
    std::string port;
    std::string host;  // empty: every address
};

// "inet:PORT@HOST", "inet6:PORT@HOST"; "@HOST" may be left out.
bool parse_endpoint(const std::string& address, Endpoint& endpoint) {
    std::string rest;
    if (address.rfind("inet:", 0) == 0) {
        rest = address.substr(5);
    } else if (address.rfind("inet6:", 0) == 0) {
        endpoint.family = AF_INET6;
        rest = address.substr(6);
    } else {
        return false;
    }
    std::size_t at = rest.find('@');
    endpoint.port = rest.substr(0, at);
    if (at != std::string::npos) endpoint.host = rest.substr(at + 1);
    // The length and the digits are checked before std::stoul, which would throw on other text or
    // on a number too large. Port 0 passes, and the kernel then picks one.
    if (endpoint.port.empty() || endpoint.port.size() > 5 ||
        endpoint.port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(endpoint.port) > 65535)
        return false;
    // "inet:9464@" is refused: an empty host means every address only when the "@" is left out as
    // well.
    return at == std::string::npos || !endpoint.host.empty();
}

MHD_Result send_text(MHD_Connection* connection, unsigned status, const std::string& text,
                     const char* type) {
    // The text is copied because it may be a temporary of the caller, while the daemon sends it
    // after the callback has returned.
    MHD_Response* response = MHD_create_response_from_buffer(
        text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    MHD_Result queued = MHD_queue_response(connection, status, response);
    // Drops only this function's reference; a queued response lives on until it is sent.
    MHD_destroy_response(response);
    return queued;
}

// self is the address of render_, as start() passed it. The method is checked before the path, so
// a POST to an unknown path gets 405 and not 404.
MHD_Result on_request(void* self, MHD_Connection* connection, const char* url, const char* method,
                      const char*, const char*, size_t*, void**) {
    const auto& render = *static_cast<const std::function<std::string()>*>(self);
    std::string_view verb = method;
    if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD)
        return send_text(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n",
                         "text/plain");
    if (std::string_view(url) != "/metrics")
        return send_text(connection, MHD_HTTP_NOT_FOUND, "not found; see /metrics\n", "text/plain");
    // HEAD takes this way too, and libmicrohttpd leaves out the body. A single thread serves all
    // connections, so a slow render holds up the others.
    return send_text(connection, MHD_HTTP_OK, render(), content_type);
}

}  // namespace

MetricsServer::~MetricsServer() {
    stop();
}

bool MetricsServer::listen(const std::string& address, std::string& error) {
    Endpoint endpoint;
    if (!parse_endpoint(address, endpoint)) {
        error = "bad --metrics " + address + " (inet:PORT@HOST or inet6:PORT@HOST)";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = endpoint.family;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE makes a null host mean every address; it has no effect when a host is given.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int status = ::getaddrinfo(endpoint.host.empty() ? nullptr : endpoint.host.c_str(),
                               endpoint.port.c_str(), &hints, &found);
    if (status != 0) {
        error = "--metrics " + address + ": " + ::gai_strerror(status);
        return false;
    }
    // Only the first address found is used. SOCK_CLOEXEC keeps the socket out of programs that the
    // milter executes.
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
              ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 &&
              ::listen(fd, static_cast<int>(connection_limit)) == 0;
    // The chain above stops at its first failure, so errno belongs to that step; it is saved
    // before the cleanup calls can change it.
    int saved = errno;
    ::freeaddrinfo(found);
    if (!ok) {
        if (fd >= 0) ::close(fd);
        error = "--metrics " + address + ": " + std::strerror(saved);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
        port_ = ntohs(bound.ss_family == AF_INET6
                          ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                          : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    socket_ = fd;
    return true;
}

bool MetricsServer::start(std::function<std::string()> render, std::string& error) {
    // Stored first because the daemon keeps a pointer to this member, which must stay in place
    // until the daemon has stopped.
    render_ = std::move(render);
    // The daemon's thread is started here, after the milter detached, with
    // every signal blocked: the milter's own threads take its signals.
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    // The port argument is 0 because the daemon gets a socket that already listens.
    daemon_ = MHD_start_daemon(MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr, nullptr,
                               &on_request, &render_, MHD_OPTION_LISTEN_SOCKET, socket_,
                               MHD_OPTION_CONNECTION_LIMIT, connection_limit,
                               MHD_OPTION_CONNECTION_TIMEOUT, connection_seconds, MHD_OPTION_END);
    int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // After a failure socket_ is still set, so stop() or the destructor closes it.
    if (daemon_ == nullptr) {
        error = std::string("cannot serve the metrics: ") + std::strerror(saved);
        return false;
    }
    socket_ = -1;  // the daemon's now, closed when it stops
    return true;
}

// May be called again, as the destructor does after an explicit stop: both members are reset.
// MHD_stop_daemon waits for the daemon's thread, so render is not called after it.
void MetricsServer::stop() {
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

}  // namespace vorlix::milter
