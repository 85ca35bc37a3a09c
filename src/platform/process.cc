#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/fd.h"

namespace vorlix::platform {

namespace {

// Frees the spawn attributes and file actions on every way out.

// The child's process group, signals, standard streams and directory.
// posix_spawn starts the child without copying the daemon's memory (a
// fork of a threaded daemon with a large heap costs milliseconds) and
// reports a failed exec by its return value.
int prepare_spawn(SpawnSetup& setup, const ChildRequest& request, int null_fd) {
    int error = spawn_in_own_group(setup);
    int input = request.stdin_fd >= 0 ? request.stdin_fd : null_fd;
    if (error == 0 && input >= 0)
        error = posix_spawn_file_actions_adddup2(&setup.actions, input, STDIN_FILENO);
    if (error == 0 && request.quiet)
        error = posix_spawn_file_actions_adddup2(&setup.actions, null_fd, STDOUT_FILENO);
    if (error == 0 && !request.directory.empty())
        error = posix_spawn_file_actions_addchdir_np(&setup.actions, request.directory.c_str());
    return error;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // A pidfd becomes readable when the process ends, so poll can sleep until then instead of
    // waking repeatedly.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Waits for the child until the deadline; true when it has ended.
bool wait_until(pid_t pid, int timeout_ms, int& status) {
    // Zero or a negative timeout means no limit.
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
        // Errors other than EINTR, such as ECHILD, count as ended too, because waiting longer
        // could not bring a status.
        if (got == pid || (got < 0 && errno != EINTR)) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Tested after waitpid, so a child that ended just before the deadline is still reported
        // as ended.
        if (left.count() <= 0) return false;
        if (pidfd.valid()) {
            // The remaining time was cut to whole milliseconds; adding one rounds it up, so 2.7 ms
            // left waits 3 and the loop does not wake just short of the deadline.
            pollfd entry{pidfd.get(), POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(left.count()) + 1);
        } else {
            // Without pidfd (old kernels): poll with a growing pause.
            std::this_thread::sleep_for(pause);
            // Doubles from 0.2 ms through 12.8 ms to 25.6 ms and stays there, so short children
            // are noticed quickly and long ones cost few wakeups.
            if (pause < std::chrono::milliseconds(20)) pause *= 2;
        }
    }
}

// Waits for a started child at most `timeout_ms` (0: as long as it
// takes); one that overruns it is killed with its whole group.
ChildResult await_child(pid_t pid, int timeout_ms) {
    int status = 0;
    if (!wait_until(pid, timeout_ms, status)) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ChildResult result;
        result.end = ChildEnd::timed_out;
        return result;
    }
    return child_ended(status);
}

// A forked child's mask, which it inherits from the thread that forked.
int unblock_all_signals() {
    sigset_t none;
    sigemptyset(&none);
    return ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In a forked child, what prepare_spawn asks of posix_spawn: its own
// process group, a clean signal mask, every signal at its default action,
// the standard streams and the directory. Returns 0 or errno.
int enter_forked_child(const ChildRequest& request, int null_fd) {
    if (::setpgid(0, 0) != 0) return errno;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
    if (unblock_all_signals() != 0) return errno;
    int input = request.stdin_fd >= 0 ? request.stdin_fd : null_fd;
    if (input >= 0 && ::dup2(input, STDIN_FILENO) < 0) return errno;
    if (request.quiet && ::dup2(null_fd, STDOUT_FILENO) < 0) return errno;
    if (!request.directory.empty() && ::chdir(request.directory.c_str()) != 0) return errno;
    return 0;
}

}  // namespace

SpawnSetup::SpawnSetup() {
    error = posix_spawnattr_init(&attributes);
    int actions_error = posix_spawn_file_actions_init(&actions);
    if (error == 0) error = actions_error;
}

SpawnSetup::~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
}

int spawn_in_own_group(SpawnSetup& setup) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int error = posix_spawnattr_setflags(
        &setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (error == 0) error = posix_spawnattr_setpgroup(&setup.attributes, 0);
    if (error == 0) error = posix_spawnattr_setsigmask(&setup.attributes, &none);
    // Every signal that the daemon catches or ignores (SIGPIPE) is the
    // default one again in the child.
    if (error == 0) error = posix_spawnattr_setsigdefault(&setup.attributes, &all);
    return error;
}

ChildResult child_ended(int status) {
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

ChildResult run_child(const ChildRequest& request) {
    ChildResult result;
    if (request.argv.empty()) {
        result.error = EINVAL;
        return result;
    }
    std::vector<std::string> args = request.argv;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    SpawnSetup setup;
    int error = setup.error != 0 ? setup.error : prepare_spawn(setup, request, null_fd.get());
    pid_t pid = -1;
    if (error == 0)
        error =
            ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0) {
        result.error = error;
        return result;
    }

    return await_child(pid, request.timeout_ms);
}

ChildResult run_forked(const ChildRequest& request, const std::function<int()>& body) {
    ChildResult result;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    Fd report_in(report[0]);
    Fd report_out(report[1]);
    Fd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    // What this process has buffered is written once, not again by the child.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        result.error = errno;
        return result;
    }
    if (pid == 0) {
        int error = enter_forked_child(request, null_fd.get());
        if (error != 0) {
            [[maybe_unused]] ssize_t n = ::write(report_out.get(), &error, sizeof error);
            ::_exit(127);
        }
        for (int fd : {report_out.get(), report_in.get(), null_fd.get()}) ::close(fd);
        int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    // Also here, so that a timeout that comes first still finds the group.
    ::setpgid(pid, pid);
    report_out.reset();
    int error = 0;
    ssize_t n = 0;
    while ((n = ::read(report_in.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.error = error;
        return result;
    }
    return await_child(pid, request.timeout_ms);
}

bool process_alive(pid_t pid) {
    // Signal 0 only tests for existence, and EPERM means the process exists under another user.
    // Zero and negative values are excluded because kill would take them as process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

pid_t current_pid() {
    return ::getpid();
}

// On success only the forked child returns; the parent leaves through _exit, which skips exit
// handlers and does not flush stdio buffers a second time. The fork is needed because setsid fails
// for a process group leader. Other threads do not survive it, so call this before starting any.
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

namespace {

// Closes every descriptor above the standard streams but `keep` (sorted,
// -1 for none).
void close_all_but(std::array<int, 2> keep) {
    unsigned from = STDERR_FILENO + 1;
    for (int fd : keep) {
        if (fd < static_cast<int>(from)) continue;
        if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(from, ~0U, 0);
}

// The grandchild's descriptors, signal mask and priority.
void enter_detached_child(int keep_fd, int caller_fd) {
    Fd null_fd(::open("/dev/null", O_RDWR));
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (null_fd.valid() && null_fd.get() != fd) ::dup2(null_fd.get(), fd);
    if (null_fd.get() > STDERR_FILENO)
        null_fd.reset();
    else
        null_fd.release();
    close_all_but({std::min(keep_fd, caller_fd), std::max(keep_fd, caller_fd)});
    unblock_all_signals();
    errno = 0;
    [[maybe_unused]] int niced = ::nice(10);
}

}  // namespace

bool run_detached(int keep_fd, Fd& hold, const std::function<void()>& body) {
    if (keep_fd <= STDERR_FILENO) return false;
    // The grandchild reads the end of this pipe: the caller's end closed.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    Fd held(ends[0]);
    Fd caller_end(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::setsid() < 0) ::_exit(1);
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        enter_detached_child(keep_fd, held.get());
        char byte = 0;
        while (::read(held.get(), &byte, 1) < 0 && errno == EINTR) {
        }
        held.reset();
        body();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) {
            if (errno != ECHILD) return false;  // with SIGCHLD ignored, reaped unseen
            status = 0;
            break;
        }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    hold = std::move(caller_end);
    return true;
}

bool lookup_user(const std::string& user, uid_t& uid, gid_t& gid) {
    // Accepts "user" or "user:group": "mail:adm" gives mail's uid with adm's gid, while "mail" or
    // "mail:" keeps the user's primary group.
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
    // Supplementary groups go first, then the gid, then the uid, since giving up root's uid
    // earlier would take away the right to change the groups. EPERM passes here so that a process
    // started without root can go on when it already runs as the wanted user.
    if (::setgroups(0, nullptr) != 0 && errno != EPERM) {
        error_text = "setgroups";
        return errno;
    }
    // Without root this call is expected to fail, so its failure counts only when the real uid is
    // 0.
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
