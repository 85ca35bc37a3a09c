// smtp_load: a load generator for a mail server's SMTP listener, fast
// enough that the mail server, not the client, is the bound.
//
//   smtp_load [-s SESSIONS] [-m MESSAGES] [-l SIZE] [-M HELO] [-f FROM] [-t TO] HOST:PORT
//
// SESSIONS (8) sessions at a time, one thread each, send MESSAGES (100) in
// all, one message of about SIZE (3000) bytes per session: connect, EHLO,
// MAIL, RCPT, DATA, the message, QUIT. Where the server offers PIPELINING,
// MAIL, RCPT and DATA go in one write, and so do the end of the message and
// QUIT. Every message is a plain text ham of its own (Subject and
// Message-ID numbered). Prints one line:
//
//   accepted=N refused=N failed=N seconds=S rate=R session_median_ms=M session_p90_ms=P
//   session_max_ms=X
//
// (accepted: a 250 after the message; refused: another reply there; failed:
// a connection that broke or a reply out of place; rate: accepted messages
// a second). Exits 1 when a message was not accepted.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    unsigned sessions = 8;
    unsigned messages = 100;
    std::size_t size = 3000;
    std::string helo = "client.example.org";
    std::string from = "alice@example.org";
    std::string to = "bob@example.test";
    std::string host;
    std::string port;
};

enum class Outcome { accepted, refused, failed };

// One connection: buffered replies, whole writes.
class Connection {
  public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The code of the next reply (0 when the connection broke); `text`
    // gets its lines.
    int reply(std::string* text = nullptr) {
        for (;;) {
            std::string line;
            if (!next_line(line) || line.size() < 3) return 0;
            if (text != nullptr) *text += line + "\n";
            if (line.size() == 3 || line[3] == ' ') return std::atoi(line.substr(0, 3).c_str());
        }
    }

  private:
    bool next_line(std::string& line) {
        for (;;) {
            std::size_t end = buffer_.find("\r\n", start_);
            if (end != std::string::npos) {
                line = buffer_.substr(start_, end - start_);
                start_ = end + 2;
                return true;
            }
            buffer_.erase(0, start_);
            start_ = 0;
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;
};

int connect_to(const addrinfo* address) {
    int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The message of number `n`, its lines dot-free at their start, ended by
// the lone dot.
std::string message_text(const Options& options, unsigned n) {
    static const std::string paragraph =
        "Hello Bob,\r\nthe minutes of Tuesday's meeting are attached below; please send\r\n"
        "your corrections before Friday so that we can close the item.\r\n";
    std::string text = "From: Alice <" + options.from + ">\r\nTo: <" + options.to +
                       ">\r\nSubject: minutes of the meeting " + std::to_string(n) +
                       "\r\nMessage-ID: <" + std::to_string(n) + ".load@example.org>\r\n\r\n";
    while (text.size() < options.size) text += paragraph;
    return text + ".\r\n";
}

Outcome session(const Options& options, const addrinfo* address, unsigned n) {
    int fd = connect_to(address);
    if (fd < 0) return Outcome::failed;
    Connection smtp(fd);
    if (smtp.reply() != 220) return Outcome::failed;
    std::string offered;
    if (!smtp.send("EHLO " + options.helo + "\r\n") || smtp.reply(&offered) != 250)
        return Outcome::failed;
    bool pipelining = offered.find("PIPELINING") != std::string::npos;
    std::string mail = "MAIL FROM:<" + options.from + ">\r\n";
    std::string rcpt = "RCPT TO:<" + options.to + ">\r\n";
    std::string data = "DATA\r\n";
    if (pipelining) {
        if (!smtp.send(mail + rcpt + data)) return Outcome::failed;
        int mail_code = smtp.reply();
        int rcpt_code = smtp.reply();
        if (mail_code != 250 || rcpt_code != 250 || smtp.reply() != 354) return Outcome::failed;
    } else {
        if (!smtp.send(mail) || smtp.reply() != 250) return Outcome::failed;
        if (!smtp.send(rcpt) || smtp.reply() != 250) return Outcome::failed;
        if (!smtp.send(data) || smtp.reply() != 354) return Outcome::failed;
    }
    std::string body = message_text(options, n);
    if (pipelining) body += "QUIT\r\n";
    if (!smtp.send(body)) return Outcome::failed;
    int code = smtp.reply();
    if (code == 0) return Outcome::failed;
    if (!pipelining) smtp.send("QUIT\r\n");
    smtp.reply();
    return code == 250 ? Outcome::accepted : Outcome::refused;
}

bool parse_options(int argc, char** argv, Options& options) {
    int c;
    while ((c = ::getopt(argc, argv, "s:m:l:M:f:t:")) != -1) {
        switch (c) {
            case 's':
                options.sessions = static_cast<unsigned>(std::atoi(optarg));
                break;
            case 'm':
                options.messages = static_cast<unsigned>(std::atoi(optarg));
                break;
            case 'l':
                options.size = static_cast<std::size_t>(std::atol(optarg));
                break;
            case 'M':
                options.helo = optarg;
                break;
            case 'f':
                options.from = optarg;
                break;
            case 't':
                options.to = optarg;
                break;
            default:
                return false;
        }
    }
    if (optind + 1 != argc || options.sessions == 0) return false;
    std::string target = argv[optind];
    std::size_t colon = target.rfind(':');
    if (colon == std::string::npos) return false;
    options.host = target.substr(0, colon);
    options.port = target.substr(colon + 1);
    return true;
}

double percentile(std::vector<double>& values, double fraction) {
    if (values.empty()) return 0;
    std::size_t at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: smtp_load [-s SESSIONS] [-m MESSAGES] [-l SIZE] [-M HELO] [-f FROM] "
                     "[-t TO] HOST:PORT\n");
        return 2;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int error = ::getaddrinfo(options.host.c_str(), options.port.c_str(), &hints, &found);
        error != 0) {
        std::fprintf(stderr, "smtp_load: %s: %s\n", options.host.c_str(), ::gai_strerror(error));
        return 2;
    }
    std::atomic<unsigned> next{0};
    std::atomic<unsigned> counts[3] = {0, 0, 0};
    std::mutex times_mutex;
    std::vector<double> session_ms;
    session_ms.reserve(options.messages);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < options.sessions; ++t) {
        threads.emplace_back([&] {
            std::vector<double> mine;
            for (unsigned n; (n = next.fetch_add(1)) < options.messages;) {
                auto begun = std::chrono::steady_clock::now();
                Outcome outcome = session(options, found, n);
                mine.push_back(std::chrono::duration<double, std::milli>(
                                   std::chrono::steady_clock::now() - begun)
                                   .count());
                counts[static_cast<int>(outcome)].fetch_add(1);
            }
            std::lock_guard lock(times_mutex);
            session_ms.insert(session_ms.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& thread : threads) thread.join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::freeaddrinfo(found);
    unsigned accepted = counts[0].load();
    double median = percentile(session_ms, 0.5);
    double p90 = percentile(session_ms, 0.9);
    double longest =
        session_ms.empty() ? 0 : *std::max_element(session_ms.begin(), session_ms.end());
    std::printf(
        "accepted=%u refused=%u failed=%u seconds=%.3f rate=%.1f session_median_ms=%.2f "
        "session_p90_ms=%.2f session_max_ms=%.2f\n",
        accepted, counts[1].load(), counts[2].load(), seconds, accepted / seconds, median, p90,
        longest);
    return accepted == options.messages ? 0 : 1;
}
