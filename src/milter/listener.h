// NAME
//   listener - the milter's part in the listening socket that libmilter owns
// SYNOPSIS
//   listening_sockets(), disable_nagle(listeners), raise_file_limit(),
//   serve_until_stopped(listeners, started, tick, abandoned)
// DESCRIPTION
//   libmilter opens the listening socket and accepts the connections
//   itself; the milter finds the socket among its open descriptors once it
//   is open (a socket that accepts connections). disable_nagle sets
//   TCP_NODELAY on a TCP listener, which every accepted connection inherits
//   on Linux: the mail server sends most steps without waiting for a reply,
//   and Nagle's algorithm would otherwise hold the milter's own small
//   replies until the peer's delayed acknowledgement. raise_file_limit
//   lifts the soft limit of open files to the hard one (the unit's
//   LimitNOFILE=): every connection holds a descriptor, and a message in
//   progress two more. serve_until_stopped runs libmilter's loop in a
//   thread of its own and takes SIGTERM, SIGHUP and SIGINT in the calling
//   (main) thread, which alone leaves them unblocked; it calls started()
//   once it takes them, so that a stop signal that follows the milter's
//   word that it has started is never left to libmilter's own slow way of
//   stopping. It calls tick() about every tenth of a second while it
//   waits (from the main thread, beside libmilter's). At a stop it asks
//   libmilter to stop and then wakes its accept loop by connecting to the
//   listener, so that the socket is closed at once rather than at the
//   loop's next five-second check, and a restart right after a stop can
//   bind it again.
//   When libmilter has not returned 15 seconds after the stop began,
//   serve_until_stopped leaves its threads running and sets abandoned: the
//   caller then ends the process with _exit once its own files are done.
// DIAGNOSTICS
//   serve_until_stopped returns libmilter's status (MI_SUCCESS or
//   MI_FAILURE); the others report nothing.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <vector>

namespace vorlix::milter {

struct Listener {
    int fd = -1;
    sockaddr_storage address{};
    socklen_t length = 0;
};

std::vector<Listener> listening_sockets();
void disable_nagle(const std::vector<Listener>& listeners);
void raise_file_limit();
int serve_until_stopped(const std::vector<Listener>& listeners,
                        const std::function<void()>& started, const std::function<void()>& tick,
                        bool& abandoned);

}  // namespace vorlix::milter
