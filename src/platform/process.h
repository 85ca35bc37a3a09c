// NAME
//   process - child programs, the daemon's own process, the system log
// SYNOPSIS
//   run_child(request), run_forked(request, body), process_alive(pid),
//   current_pid(), detach(), run_detached(keep_fd, hold, body),
//   drop_privileges(user), open_system_log(name), system_log(line),
//   SpawnSetup, spawn_in_own_group(setup), child_ended(status)
// DESCRIPTION
//   run_child starts a program by posix_spawn, never through a shell: the
//   argument vector is handed over as it is, the child runs in its own
//   process group in the given directory with a clean signal mask and
//   every signal at its default action, and its standard output goes to
//   /dev/null when asked. The parent waits at most the timeout; a child
//   that overruns it is killed with its whole group.
//   run_forked is run_child for a program that has the child's code built
//   in: the child is a fork of the caller, set up the same way (the argument
//   vector is not used), that runs `body` and ends with its return value,
//   so that no program is loaded and a crash or an overrun still ends only
//   the child. It is for a single-threaded caller with a small heap.
//   run_detached runs `body` in a grandchild of the caller that is no part
//   of its process group or session (fork, setsid, fork): whoever waits
//   for the caller's group, kills it or reads its output to the end does
//   not wait for the grandchild or end it. The grandchild has its standard
//   streams on /dev/null, every other descriptor closed but `keep_fd`, a
//   clean signal mask and a lower priority (nice 10); it begins `body`
//   once the caller lets go of `hold` (a descriptor that run_detached
//   gives it) or ends, so that it does not compete with the caller's last
//   work for the processors, and ends with _exit(0) after it, leaving the
//   caller's buffers and objects untouched. The caller waits only for the child in between, which
//   ends at once; it is for a single-threaded caller.
//   detach turns the calling process into a daemon (fork, setsid, standard
//   streams on /dev/null); drop_privileges gives up root for a user (and
//   a group, "user:group"); system_log writes one line to syslog (mail
//   facility). SpawnSetup holds posix_spawn's attributes and file actions
//   for one start; spawn_in_own_group gives the child its own process
//   group, a clean signal mask and every signal at its default action, as
//   every child of the daemons has; child_ended reads a wait status.
// DIAGNOSTICS
//   run_child reports how the child ended (exit code, signal, timeout) or
//   that it could not start, with errno; the others return 0 or errno and
//   fill an error text where a name is involved.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fd.h"

namespace vorlix::platform {

struct ChildRequest {
    std::vector<std::string> argv;  // argv[0] is the path of the program
    std::string directory;          // current directory of the child; empty: ours
    int stdin_fd = -1;              // -1: /dev/null
    bool quiet = false;             // standard output to /dev/null
    int timeout_ms = 0;             // 0: wait as long as it takes
};

enum class ChildEnd { exited, signalled, timed_out, not_started };

struct ChildResult {
    ChildEnd end = ChildEnd::not_started;
    int code = 0;   // exit code, or signal number
    int error = 0;  // errno when the child could not start
};

ChildResult run_child(const ChildRequest& request);
ChildResult run_forked(const ChildRequest& request, const std::function<int()>& body);

// Frees the spawn attributes and file actions on every way out; error is
// that of their making.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    int error = 0;
    SpawnSetup();
    ~SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};
int spawn_in_own_group(SpawnSetup& setup);
ChildResult child_ended(int status);

bool process_alive(pid_t pid);
pid_t current_pid();

// Returns 0 or errno.
int detach();

// Whether the grandchild was started; false too for a `keep_fd` among the
// standard streams. `body` runs in the grandchild only.
bool run_detached(int keep_fd, Fd& hold, const std::function<void()>& body);

// "user" or "user:group"; the group defaults to the user's own. Returns 0,
// or errno with `error_text` saying which step failed.
int drop_privileges(const std::string& user, std::string& error_text);

// Owner and group ids of "user" or "user:group"; false when unknown.
bool lookup_user(const std::string& user, uid_t& uid, gid_t& gid);

void open_system_log(const std::string& name);
void system_log(const std::string& line);

}  // namespace vorlix::platform
