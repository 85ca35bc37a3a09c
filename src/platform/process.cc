#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/fd.h"

namespace vorlix::platform {

namespace {

// Everything the child needs is prepared before the fork: between fork and
// exec the child of a threaded daemon may call async-signal-safe functions
// only.
struct PreparedChild {
    std::vector<char*> argv;
    const char* directory = nullptr;
    int stdin_fd = -1;
    int null_fd = -1;
    bool quiet = false;
    int report_fd = -1;  // the write end of the exec-failure pipe
};

[[noreturn]] void child_main(const PreparedChild& child) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::setpgid(0, 0);
    int error = 0;
    int input = child.stdin_fd >= 0 ? child.stdin_fd : child.null_fd;
    if (input >= 0 && ::dup2(input, STDIN_FILENO) < 0) error = errno;
    if (error == 0 && child.quiet && ::dup2(child.null_fd, STDOUT_FILENO) < 0) error = errno;
    if (error == 0 && child.directory != nullptr && ::chdir(child.directory) != 0) error = errno;
    if (error == 0) {
        ::execv(child.argv[0], child.argv.data());
        error = errno;
    }
    [[maybe_unused]] ssize_t n = ::write(child.report_fd, &error, sizeof error);
    ::_exit(127);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Waits for the child until the deadline; true when it has ended.
bool wait_until(pid_t pid, int timeout_ms, int& status) {
    if (timeout_ms <= 0) {
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return true;
        return true;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Fd pidfd(open_pidfd(pid));
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (pidfd.valid()) {
            pollfd entry{pidfd.get(), POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(left.count()) + 1);
        } else {
            // Without pidfd (old kernels): poll with a growing pause.
            std::this_thread::sleep_for(pause);
            if (pause < std::chrono::milliseconds(20)) pause *= 2;
        }
    }
}

ChildResult ended(int status) {
    ChildResult result;
    if (WIFEXITED(status)) {
        result.end = ChildEnd::exited;
        result.code = WEXITSTATUS(status);
    } else {
        result.end = ChildEnd::signalled;
        result.code = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

}  // namespace

ChildResult run_child(const ChildRequest& request) {
    ChildResult result;
    if (request.argv.empty()) {
        result.error = EINVAL;
        return result;
    }
    std::vector<std::string> args = request.argv;
    PreparedChild child;
    for (std::string& arg : args) child.argv.push_back(arg.data());
    child.argv.push_back(nullptr);
    if (!request.directory.empty()) child.directory = request.directory.c_str();
    child.stdin_fd = request.stdin_fd;
    child.quiet = request.quiet;
    Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    child.null_fd = null_fd.get();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    Fd report_read(report[0]);
    Fd report_write(report[1]);
    child.report_fd = report_write.get();

    pid_t pid = ::fork();
    if (pid < 0) {
        result.error = errno;
        return result;
    }
    if (pid == 0) child_main(child);
    ::setpgid(pid, pid);  // also here, so that a kill right away finds the group
    report_write.reset();

    int status = 0;
    bool done = wait_until(pid, request.timeout_ms, status);
    if (!done) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.end = ChildEnd::timed_out;
        return result;
    }
    int exec_error = 0;
    ssize_t n;
    do {
        n = ::read(report_read.get(), &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof exec_error)) {
        result.end = ChildEnd::not_started;
        result.error = exec_error;
        return result;
    }
    return ended(status);
}

bool process_alive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

pid_t current_pid() {
    return ::getpid();
}

int detach() {
    pid_t pid = ::fork();
    if (pid < 0) return errno;
    if (pid > 0) ::_exit(0);
    if (::setsid() < 0) return errno;
    Fd null_fd(::open("/dev/null", O_RDWR));
    if (!null_fd.valid()) return errno;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (::dup2(null_fd.get(), fd) < 0) return errno;
    return 0;
}

bool lookup_user(const std::string& user, uid_t& uid, gid_t& gid) {
    std::string name = user.substr(0, user.find(':'));
    std::string group =
        user.find(':') == std::string::npos ? std::string() : user.substr(user.find(':') + 1);
    const passwd* pw = ::getpwnam(name.c_str());
    if (pw == nullptr) return false;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    if (!group.empty()) {
        const struct group* gr = ::getgrnam(group.c_str());
        if (gr == nullptr) return false;
        gid = gr->gr_gid;
    }
    return true;
}

int drop_privileges(const std::string& user, std::string& error_text) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!lookup_user(user, uid, gid)) {
        error_text = "unknown user or group " + user;
        return ENOENT;
    }
    std::string name = user.substr(0, user.find(':'));
    if (::setgroups(0, nullptr) != 0 && errno != EPERM) {
        error_text = "setgroups";
        return errno;
    }
    if (::initgroups(name.c_str(), gid) != 0 && ::getuid() == 0) {
        error_text = "initgroups";
        return errno;
    }
    if (::setgid(gid) != 0) {
        error_text = "setgid";
        return errno;
    }
    if (::setuid(uid) != 0) {
        error_text = "setuid";
        return errno;
    }
    return 0;
}

void open_system_log(const std::string& name) {
    // openlog keeps the pointer: the name must outlive the program.
    static std::string ident;
    ident = name;
    ::openlog(ident.c_str(), LOG_PID, LOG_MAIL);
}

void system_log(const std::string& line) {
    ::syslog(LOG_INFO, "%s", line.c_str());
}

}  // namespace vorlix::platform
