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

#include <cerrno>
#include <chrono>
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

    int status = 0;
    if (!wait_until(pid, request.timeout_ms, status)) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.end = ChildEnd::timed_out;
        return result;
    }
    return child_ended(status);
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
