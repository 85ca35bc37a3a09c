#include "milter/listener.h"

#include <fcntl.h>
#include <libmilter/mfapi.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/directory.h"
#include "platform/fd.h"

// libmilter's stop flag (its own signal thread and smfi_stop set it):
// exported by the library, not declared in its public header.
extern "C" int mi_stop();

namespace vorlix::milter {

namespace {

bool is_tcp(const Listener& listener) {
    return listener.address.ss_family == AF_INET || listener.address.ss_family == AF_INET6;
}

// One connection to the listener and its close: libmilter's accept loop
// wakes, and its session reads the end of the stream at once.
void knock(const Listener& listener) {
    sockaddr_storage to = listener.address;
    if (to.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&to);
        if (in->sin_addr.s_addr == htonl(INADDR_ANY)) in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else if (to.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
        if (IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr)) in6->sin6_addr = in6addr_loopback;
    }
    int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    [[maybe_unused]] int ignored =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), listener.length);
    ::close(fd);
}

constexpr int stop_signals[] = {SIGTERM, SIGHUP, SIGINT};
// The pipe that wakes the main thread: written by the signal handler and
// by libmilter's thread when smfi_main returns by itself.
int stop_pipe = -1;

void on_stop_signal(int) {
    int saved = errno;
    char byte = 's';
    [[maybe_unused]] ssize_t ignored = ::write(stop_pipe, &byte, 1);
    errno = saved;
}

// Waits for a byte on the pipe, or for libmilter to have been asked to stop
// by a signal that its own signal thread took; calls `tick` every tenth of
// a second meanwhile.
void wait_for_stop(int wake, const std::function<void()>& tick) {
    pollfd ready{wake, POLLIN, 0};
    while (mi_stop() == 0) {
        int n = ::poll(&ready, 1, 100);
        if (n == 0) tick();
        if (n > 0) {
            char byte = 0;
            [[maybe_unused]] ssize_t ignored = ::read(wake, &byte, 1);
            return;
        }
        if (n < 0 && errno != EINTR) return;
    }
}

struct LibraryOutcome {
    std::atomic<bool> done = false;
    std::atomic<int> status = MI_SUCCESS;
};

// Waits for smfi_main to return after smfi_stop, knocking on the listeners
// meanwhile; false when it has not returned within the limit.
bool wait_for_library(const LibraryOutcome& outcome, const std::vector<Listener>& listeners) {
    constexpr int knocking_rounds = 500;  // of 10 ms
    constexpr int waiting_rounds = 1500;
    for (int i = 0; i < waiting_rounds && !outcome.done; ++i) {
        if (i < knocking_rounds)
            for (const Listener& listener : listeners) knock(listener);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return outcome.done;
}

}  // namespace

std::vector<Listener> listening_sockets() {
    std::vector<Listener> found;
    for (const std::string& name : platform::list_directory("/proc/self/fd")) {
        int fd = std::atoi(name.c_str());
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        int accepting = 0;
        socklen_t size = sizeof accepting;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 || !accepting)
            continue;
        Listener listener;
        listener.fd = fd;
        listener.length = sizeof listener.address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&listener.address), &listener.length) ==
            0)
            found.push_back(listener);
    }
    return found;
}

void disable_nagle(const std::vector<Listener>& listeners) {
    int on = 1;
    for (const Listener& listener : listeners)
        if (is_tcp(listener)) ::setsockopt(listener.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void raise_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

int serve_until_stopped(const std::vector<Listener>& listeners,
                        const std::function<void()>& started, const std::function<void()>& tick,
                        bool& abandoned) {
    abandoned = false;
    // libmilter's own signal thread waits for the same signals with
    // sigwait, and would stop the library only at its accept loop's next
    // five-second check. A process's signal goes to its main thread when
    // that thread does not block it: every other thread blocks them (the
    // library's thread blocks them before anything else, and the threads
    // that it starts inherit its mask), the main thread alone takes them,
    // in a handler that writes to a pipe. The handler is in place before
    // the milter says that it has started. A signal that comes while the
    // library starts its signal thread can still go to that thread's first
    // sigwait, before the main thread has run its handler: the main
    // thread then sees libmilter's stop flag within a tenth of a second
    // and stops the library in the same quick way.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        started();
        return smfi_main();
    }
    platform::Fd wake_read(ends[0]);
    platform::Fd wake_write(ends[1]);
    stop_pipe = wake_write.get();
    sigset_t signals;
    sigemptyset(&signals);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : stop_signals) {
        sigaddset(&signals, sig);
        ::sigaction(sig, &action, nullptr);
    }
    // Shared with the library's thread, which may outlive this call.
    auto outcome = std::make_shared<LibraryOutcome>();
    std::thread library([outcome, signals] {
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        outcome->status = smfi_main();
        outcome->done = true;
        char byte = 'd';
        [[maybe_unused]] ssize_t ignored = ::write(stop_pipe, &byte, 1);
    });
    started();
    wait_for_stop(wake_read.get(), tick);
    if (!outcome->done) {
        // smfi_stop waits for the accept loop to let go of the listener,
        // which the knocks below make it do at once.
        std::thread stopper([] { smfi_stop(); });
        if (!wait_for_library(*outcome, listeners)) {
            // libmilter has been seen to hang at a stop, every one of its
            // threads waiting on one of its locks, after thousands of
            // sessions closed at once. A stop must end all the same: the
            // sessions it still holds are left to the mail server's
            // milter_default_action, and the caller ends the process
            // without waiting for the library's threads. The pipe stays
            // open for a late write of theirs.
            stopper.detach();
            library.detach();
            wake_read.release();
            wake_write.release();
            abandoned = true;
            return MI_SUCCESS;
        }
        stopper.join();
    }
    library.join();
    stop_pipe = -1;  // closed below; a late signal writes nowhere
    return outcome->status;
}

}  // namespace vorlix::milter
