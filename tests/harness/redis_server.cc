/*
 * Runs servers for tests as separate processes or loopback sockets. RedisServer makes a temporary
 * directory, builds an argument list, forks, executes redis-server and polls answers() until the
 * server replies or the deadline passes. Its pid_ says whether a child is left to end, so the
 * failure path, an explicit stop() and the destructor can share one routine. bound_socket()
 * supplies the ports: HangingServer and ClosingServer keep the socket and listen on it, while
 * free_port() closes it so that redis-server can bind the port itself.
 */
#include "harness/redis_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vorlix::testing {

namespace {

// The address is zeroed, so bind asks for port 0 and the kernel picks a free one, which
// getsockname then reads back. The socket is not listening yet, and the caller must close it.
int bound_socket(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("no loopback port");
    port = ntohs(address.sin_port);
    return fd;
}

// Whether the server at the socket or port answers PING (with PONG, or
// with an error when it wants a password).
bool answers(const std::string& socket_path, int port) {
    int fd = -1;
    if (port != 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return false;
        }
    } else {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most size - 1 bytes are copied, so the zeroed last byte stays as the terminator.
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return false;
        }
    }
    const char ping[] = "PING\r\n";
    char reply[16] = {};
    bool ok = ::write(fd, ping, sizeof ping - 1) == sizeof ping - 1 &&
              ::read(fd, reply, sizeof reply - 1) > 0 && (reply[0] == '+' || reply[0] == '-');
    ::close(fd);
    return ok;
}

}  // namespace

bool redis_installed() {
    return ::access("/usr/bin/redis-server", X_OK) == 0;
}

int free_port() {
    int port = 0;
    ::close(bound_socket(port));
    return port;
}

RedisServer::RedisServer() : RedisServer(Options{}) {}

RedisServer::RedisServer(const Options& options) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlix-redis-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = name.data();
    std::vector<std::string> arguments{"redis-server"};
    // A non-zero port to watch selects sentinel mode.
    sentinel_ = options.sentinel_of != 0;
    name_ = options.primary_name;
    if (sentinel_) {
        // The sentinel rewrites its configuration: a file of its own.
        port_ = free_port();
        // The unnamed stream is destroyed at the end of this statement, so the file is complete
        // before the child starts.
        std::ofstream(directory_ + "/sentinel.conf")
            << "port " << port_ << "\nbind 127.0.0.1\ndir " << directory_ << "\nsentinel monitor "
            << name_ << " 127.0.0.1 " << options.sentinel_of << " 1\n";
        arguments.insert(arguments.end(), {directory_ + "/sentinel.conf", "--sentinel"});
    } else {
        socket_ = directory_ + "/redis.sock";
        // Without tcp, port_ stays 0, which tells redis-server not to listen on TCP.
        if (options.tcp) port_ = free_port();
        arguments.insert(arguments.end(),
                         {"--port", std::to_string(port_), "--bind", "127.0.0.1", "--unixsocket",
                          socket_, "--unixsocketperm", "700", "--save", "", "--appendonly", "no",
                          "--dir", directory_, "--daemonize", "no", "--loglevel", "warning"});
    }
    arguments.insert(arguments.end(), options.extra.begin(), options.extra.end());
    pid_ = ::fork();
    if (pid_ == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // The pointers refer to the child's own copy of `arguments`, which lives until execv
        // replaces the process.
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv("/usr/bin/redis-server", argv.data());
        ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A plain server is polled through its unix socket even when it has a TCP port.
    while (!answers(socket_, sentinel_ ? port_ : (socket_.empty() ? port_ : 0))) {
        if (std::chrono::steady_clock::now() > until) {
            // The destructor does not run for a constructor that throws, so the child is ended and
            // reaped here.
            stop();
            throw std::runtime_error("redis-server does not answer");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

RedisServer::~RedisServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string RedisServer::address() const {
    // Sentinel comes first because it has a port too.
    if (sentinel_) return "sentinel://127.0.0.1:" + std::to_string(port_) + "/" + name_;
    if (port_ != 0) return "redis://127.0.0.1:" + std::to_string(port_);
    return "unix:" + socket_;
}

void RedisServer::stop() {
    // A pid of -1 passed to kill would signal every process the user may signal. The guard also
    // makes a second call harmless.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Nothing calls accept: the kernel completes connections into the backlog, so a client connects
// and then waits for a reply.
HangingServer::HangingServer() {
    fd_ = bound_socket(port_);
    ::listen(fd_, 128);
}

HangingServer::~HangingServer() {
    ::close(fd_);
}

}  // namespace vorlix::testing

namespace vorlix::testing {

ClosingServer::ClosingServer() {
    fd_ = bound_socket(port_);
    ::listen(fd_, 128);
    serving_ = std::thread([fd = fd_] {
        // Until the listening socket is shut down.
        for (int client; (client = ::accept(fd, nullptr, nullptr)) >= 0;) {
            char request[256];
            (void)::read(client, request, sizeof request);
            ::close(client);
        }
    });
}

ClosingServer::~ClosingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    // The shutdown makes the blocked accept fail, which ends the loop. Only after the join is the
    // descriptor closed, so the thread never uses a reused number.
    serving_.join();
    ::close(fd_);
}

}  // namespace vorlix::testing
