"""vorlix-milter against the mail server's side of the milter protocol,
spoken here byte by byte: as a current mail server speaks it (version 6,
every no-reply step offered, as Sendmail 8.14 and later and Postfix do) and
as an older one does (version 2: no step without a reply, no negotiation
callback). No mail server is needed. For each case the answers to the end
of the message (the changes and the final reply) are compared exactly,
with a filter process per message and with pre-started workers, and the
files that the filter wrote in each mode are compared with each other. The
workers' own faults (a worker killed during a message, a run that overruns
the timeout, the replacement after --worker-messages) are played with the
tracking file's lock held here: a refusal waits for it.

Every milter's standard error, which its workers share, must hold no
report of the sanitizers (a leak is reported when a worker exits).

Usage: milter_protocol_test.py BUILD_DIR [sanitized]"""
import concurrent.futures
import fcntl
import os
import re
import resource
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1]
# Whether the programs were built with the sanitizers (a second argument "sanitized").
SANITIZED = sys.argv[2:] == ["sanitized"]

# Actions and steps of the protocol (libmilter's mfdef.h).
ALL_ACTIONS = 0x1FF
NR_STEPS = {b"C": 0x1000, b"H": 0x2000, b"M": 0x4000, b"R": 0x8000, b"L": 0x80, b"N": 0x40000,
            b"B": 0x80000}
NOEOH, NODATA, NOUNKNOWN, SKIP, RCPT_REJ = 0x40, 0x200, 0x100, 0x400, 0x800
V6_STEPS = sum(NR_STEPS.values()) | NOEOH | NODATA | NOUNKNOWN | SKIP | RCPT_REJ
# A reply code ("y") stands for the reject or tempfail that it comes with.
FINAL = (b"a", b"r", b"t", b"d", b"c", b"y")

failures = 0


def check(ok, what):
    global failures
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures += 1


class Mta:
    """One connection to the milter, from the mail server's side."""

    def __init__(self, path, version, steps):
        # A path, or a (host, port) pair for TCP.
        family = socket.AF_INET if isinstance(path, tuple) else socket.AF_UNIX
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.settimeout(20)
        self.sock.connect(path)
        self.send(b"O", struct.pack("!III", version, ALL_ACTIONS, steps))
        cmd, data = self.read()
        assert cmd == b"O", (cmd, data)
        self.version, self.actions, self.steps = struct.unpack("!III", data[:12])

    def send(self, cmd, data=b""):
        self.sock.sendall(struct.pack("!I", len(data) + 1) + cmd + data)

    def read(self):
        head = self.recv(5)
        length = struct.unpack("!I", head[:4])[0]
        return head[4:5], self.recv(length - 1)

    def recv(self, n):
        out = b""
        while len(out) < n:
            part = self.sock.recv(n - len(out))
            if not part:
                raise EOFError("the milter closed the connection")
            out += part
        return out

    def step(self, cmd, data=b""):
        """Sends one step; the reply, or None where none is due."""
        self.send(cmd, data)
        if self.steps & NR_STEPS.get(cmd, 0):
            return None
        return self.read()

    def macros(self, before, pairs):
        self.send(b"D", before + b"".join(k + b"\0" + v + b"\0" for k, v in pairs))

    def end_of_message(self):
        """The changes and the final reply to the end of the message."""
        self.send(b"E")
        answers = []
        while True:
            cmd, data = self.read()
            answers.append((cmd, data))
            if cmd in FINAL:
                return answers

    def close(self):
        self.send(b"Q")
        self.sock.close()


def z(*texts):
    return b"".join(t.encode() + b"\0" for t in texts)


def session(path, version, steps, sender, rcpts, headers, body):
    mta = Mta(path, version, steps)
    replies = []
    mta.macros(b"C", [(b"j", b"mx.example.net")])
    replies.append(mta.step(b"C", z("client.example.org") + b"4" + struct.pack("!H", 25000) +
                            z("192.0.2.44")))
    replies.append(mta.step(b"H", z("client.example.org")))
    replies.append(mta.step(b"M", z("<%s>" % sender)))
    for rcpt in rcpts:
        replies.append(mta.step(b"R", z("<%s>" % rcpt)))
    if not mta.steps & NODATA:
        replies.append(mta.step(b"T"))
    for name, value in headers:
        replies.append(mta.step(b"L", z(name, value)))
    if not mta.steps & NOEOH:
        replies.append(mta.step(b"N"))
    replies.append(mta.step(b"B", body.encode()))
    mta.macros(b"E", [(b"i", b"4QUEUE1D")])
    answers = mta.end_of_message()
    mta.close()
    return mta, [r for r in replies if r is not None], answers


HAM = [("From", " Alice <alice@example.org>"), ("To", " <bob@example.test>"),
       ("Subject", " minutes of the meeting")]
SPAM = [("From", " <deals@example.net>"), ("To", " <bob@example.test>"),
        ("Subject", " VIAGRA-SUBJECT now")]
LISTED = HAM[:2] + [("List-Id", " <team.example.org>"), ("Subject", " the list"),
                    ("List-Unsubscribe", " <mailto:leave@example.org>"),
                    ("Date", " Tue, 22 Dec 2026 09:12:03 +0100")]
BODY = "Hello Bob,\r\nthe minutes of Tuesday's meeting are below; corrections by Friday.\r\n"

CASES = [
    # name, options, sender, recipients, headers, the answers to the end of the message
    ("ham", [], "alice@example.org", ["bob@example.test"], HAM, [(b"a", b"")]),
    ("subject spam", [], "deals@example.net", ["bob@example.test"], SPAM,
     [(b"y", b"550 5.7.1 Message refused as spam\0")]),
    ("reject text", ["--reject-text", "no thanks"], "deals@example.net",
     ["bob@example.test"], SPAM, [(b"y", b"550 5.7.1 no thanks\0")]),
    ("tag", ["--tag"], "deals@example.net", ["bob@example.test"], SPAM,
     [(b"h", z("X-Vorlix", "refused")), (b"a", b"")]),
    ("discard", ["--on-refuse", "discard"], "deals@example.net", ["bob@example.test"], SPAM,
     [(b"d", b"")]),
    ("List- cut", [], "alice@example.org", ["bob@example.test"], LISTED,
     [(b"m", struct.pack("!I", 1) + z("List-Unsubscribe", "")),
      (b"m", struct.pack("!I", 1) + z("List-Id", "")), (b"a", b"")]),
    ("relations", [], "friend@example.org",
     ["alice@example.test", "carol@example.test", "dave@example.test"], SPAM,
     [(b"-", z("<alice@example.test>")), (b"-", z("<dave@example.test>")), (b"a", b"")]),
    ("filter fails", ["--filter", "/nonexistent/vorlix"], "deals@example.net",
     ["bob@example.test"], SPAM, [(b"a", b"")]),
    ("filter fails, tempfail", ["--filter", "/nonexistent/vorlix", "--on-failure", "tempfail"],
     "deals@example.net", ["bob@example.test"], SPAM,
     [(b"y", b"451 4.7.1 Message filter unavailable, try again later\0")]),
    ("skipped network", ["--skip-networks", "192.0.2.0/24"], "deals@example.net",
     ["bob@example.test"], SPAM, [(b"a", b"")]),
]
# What the log of a case's milter must hold besides.
LOG_LINES = {
    "skipped network": 'queue=4QUEUE1D client=[192.0.2.44] sender=<deals@example.net> '
                       'recipients=1 verdict=skipped filter="not run"',
}


# The two ways the milter runs the filter; each has a state directory of its own.
MODES = [("process", ["--workers", "0"]), ("workers", ["--workers", "2"])]


def start_milter(work, name, options, state="state", program="bin"):
    """Starts one milter; its socket and its log."""
    sock = os.path.join(work, "milter-%s.sock" % name)
    log_path = os.path.join(work, "milter-%s.log" % name)
    with open(log_path, "wb") as log:
        milter = subprocess.Popen(
            [os.path.join(BUILD, "vorlix-milter"), "-f", "-p", "unix:" + sock, "-d",
             os.path.join(work, state), "--filter", os.path.join(work, program, "vorlix"),
             "--skip-networks", ""] + options, stderr=log)
    return milter, sock, log_path


def log_text(path):
    with open(path, "rb") as log:
        return log.read().decode(errors="replace")


def wait_started(log_path):
    # Up to 30 s: a loaded machine starts the sanitizer build's milters slowly.
    for _ in range(3000):
        if " started on " in log_text(log_path):
            return True
        time.sleep(0.01)
    return False


def run_case(case, sock, log_path):
    name, _, sender, rcpts, headers, wanted = case
    try:
        if not wait_started(log_path):
            raise RuntimeError("the milter did not start")
        for version, steps in ((6, V6_STEPS), (2, 0)):
            kind = "version %d" % version
            mta, replies, answers = session(sock, version, steps, sender, rcpts, headers, BODY)
            check(answers == wanted, "%s, %s: %r" % (name, kind, answers))
            if version == 6:
                check(mta.steps & NR_STEPS[b"L"] and mta.steps & NR_STEPS[b"B"],
                      "%s: the header and body steps need no reply" % name)
                check(mta.steps & NOEOH, "%s: the end of the header is not sent" % name)
            else:
                check(all(r == (b"c", b"") for r in replies),
                      "%s, %s: every step answered continue" % (name, kind))
        if name in LOG_LINES:
            text = log_text(log_path)
            check(text.count(LOG_LINES[name]) == 2, "%s: one log line per message:\n%s"
                  % (name, text))
    except (OSError, EOFError, AssertionError, RuntimeError) as e:
        check(False, "%s: %r; the milter's log:\n%s" % (name, e, log_text(log_path)))


def write_files(work):
    os.makedirs(os.path.join(work, "bin"))
    for state in ["state"] + ["state-" + mode for mode, _ in MODES]:
        os.makedirs(os.path.join(work, state))
    shutil.copy(os.path.join(BUILD, "vorlix"), os.path.join(work, "bin"))
    files = {
        "vorlix.ini": "Log=1\r\nLog_errors=1\r\nSubject=1\r\nBody_Scan=1\r\n"
                      "Body_Scan_Size=4\r\nTrigger_Value=99\r\nStop=1\r\n"
                      "check_relations=1\r\nremove_list_lines=1\r\n",
        "subject": "150:*VIAGRA-SUBJECT\r\n",
        # carol lets friend@example.org through unfiltered; dave takes mail from nobody.
        "relation": "[carol@example.test]\r\n+friend@example.org\r\n"
                    "[dave@example.test NO]\r\n[end]\r\n",
    }
    for name, text in files.items():
        with open(os.path.join(work, "bin", name), "w", newline="") as f:
            f.write(text)
    # The same filter that records its refusals in the tracking file.
    shutil.copytree(os.path.join(work, "bin"), os.path.join(work, "bin-bombing"))
    shutil.copytree(os.path.join(work, "bin"), os.path.join(work, "bin-big"))
    with open(os.path.join(work, "bin-bombing", "vorlix.ini"), "a", newline="") as f:
        f.write("Mailbombing=1\r\n")


TIME = re.compile(rb"[A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4}|time=[\d.]+s")


def written_files(state):
    """The filter's files in a state directory, times masked; the spool aside."""
    out = {}
    for name in sorted(os.listdir(state)):
        path = os.path.join(state, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                out[name] = TIME.sub(b"TIME", f.read())
    return out


def milter_lines(log_path):
    """The milter's line per message, times masked."""
    with open(log_path, "rb") as f:
        return [TIME.sub(b"TIME", line) for line in f if b" verdict=" in line]


def workers_of(milter):
    """The process ids of the milter's workers."""
    out = []
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % pid, "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
            if int(fields[1]) == milter.pid:
                out.append(int(pid))
        except (OSError, ValueError, IndexError):
            pass
    return sorted(out)


def send_spam(sock):
    return session(sock, 6, V6_STEPS, "deals@example.net", ["bob@example.test"], SPAM, BODY)[2]


def wait_for(cond, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = cond()
        if value:
            return value
        time.sleep(0.01)
    return cond()


def has_open(pid, path):
    """Whether the process has the file open."""
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
        return any(os.readlink("/proc/%d/fd/%s" % (pid, fd)) == path for fd in fds)
    except OSError:
        return False


def worker_faults(work, milters):
    """A worker killed during a message, a run past the timeout, a run that
    wants more memory than --worker-memory, and the replacement after
    --worker-messages: each message of a worker that ended fails open, and
    the next one is served by a fresh worker."""
    tracking = os.path.join(work, "state", "tracking")
    accepted, refused = [(b"a", b"")], [(b"y", b"550 5.7.1 Message refused as spam\0")]
    one = ["--workers", "1"]
    killed = start_milter(work, "killed", one, program="bin-bombing")
    timed = start_milter(work, "timed", one + ["--timeout", "1s"], program="bin-bombing")
    retired = start_milter(work, "retired", one + ["--worker-messages", "2"])
    # A worker takes some 6 MB of address space before its first run.
    hungry = start_milter(work, "hungry", one + ["--worker-memory", "16M"], program="bin-big")
    milters += [killed, timed, retired, hungry]
    lock = open(tracking, "ab")
    try:
        for _, _, log_path in milters[-4:]:
            check(wait_started(log_path), "the milter started: " + log_text(log_path))
        fcntl.flock(lock, fcntl.LOCK_EX)
        # Past the timeout: the run waits for the lock.
        check(send_spam(timed[1]) == accepted, "a run past the timeout fails open")
        check(milter_lines(timed[2])[-1].endswith(b'filter="timeout" TIME\n'),
              "the timeout is logged: %r" % milter_lines(timed[2]))
        # Killed while its run waits for the lock.
        first = workers_of(killed[0])
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            answer = pool.submit(send_spam, killed[1])
            check(len(first) == 1 and wait_for(lambda: has_open(first[0], tracking)),
                  "the run waits for the lock")
            os.kill(first[0], signal.SIGKILL)
            check(answer.result(20) == accepted, "the killed worker's message fails open")
        check(milter_lines(killed[2])[-1].endswith(b'filter="signal 9" TIME\n'),
              "the signal is logged: %r" % milter_lines(killed[2]))
        fcntl.flock(lock, fcntl.LOCK_UN)
        for milter, sock, _ in (killed, timed):
            check(send_spam(sock) == refused, "the next message is served by a new worker")
            check(workers_of(milter) not in ([], first), "a new worker: %r" % workers_of(milter))
        # Replaced after two messages, between them.
        seen = []
        for _ in range(3):
            seen.append(workers_of(retired[0]))
            check(send_spam(retired[1]) == refused, "a message of a retiring worker")
        check(seen[0] == seen[1] != seen[2], "replaced after two messages: %r" % seen)
        if not SANITIZED:  # the sanitizers' shadow memory leaves no room for a limit
            big = os.path.join(work, "bin-big", "subject")
            with open(big, "w", newline="") as f:
                # Lines that the subject holds: each needs a full look.
                f.write("150:*VIAGRA-SUBJECT\r\n" + "1:*VIAGRA-SUBJECT now\r\n" * 800000)
            first = workers_of(hungry[0])
            check(send_spam(hungry[1]) == accepted, "a run out of memory fails open")
            check(milter_lines(hungry[2])[-1].endswith(b'filter="out of memory" TIME\n'),
                  "running out of memory is logged: %r" % milter_lines(hungry[2]))
            shutil.copy(os.path.join(work, "bin", "subject"), big)
            check(send_spam(hungry[1]) == refused, "the next message is served by a new worker")
            check(workers_of(hungry[0]) not in ([], first), "a new worker")
    except (OSError, EOFError, AssertionError, concurrent.futures.TimeoutError) as e:
        check(False, "worker faults: %r; the milters' logs:\n%s" %
              (e, "".join(log_text(m[2]) for m in milters[-4:])))
    finally:
        lock.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def milter_command(work, socket_address, state, options=()):
    # Two workers, not one per CPU: these milters test their sockets.
    return [os.path.join(BUILD, "vorlix-milter"), "-f", "-p", socket_address, "-d", state,
            "--filter", os.path.join(work, "bin", "vorlix"), "--skip-networks", "",
            "--workers", "2"] + list(options)


def stop_and_restart(work):
    """SIGTERM closes the listener at once: a new milter on the same TCP
    port starts right after; a unix socket is mode 0660 in a directory of
    mode 0750 that the milter made."""
    port = free_port()
    address = "inet:%d@127.0.0.1" % port
    state = os.path.join(work, "state")
    for run in (1, 2):
        log_path = os.path.join(work, "restart%d.log" % run)
        with open(log_path, "wb") as log:
            milter = subprocess.Popen(milter_command(work, address, state), stderr=log)
        check(wait_started(log_path), "restart %d: started on the port at once:\n%s"
              % (run, log_text(log_path)))
        began = time.monotonic()
        milter.send_signal(signal.SIGTERM)
        code = milter.wait(20)
        took = time.monotonic() - began
        check(code == 0 and took < 2, "restart %d: stopped in %.2f s, exit %d" % (run, took, code))
    sock = os.path.join(work, "socket-dir", "milter.sock")
    log_path = os.path.join(work, "unix.log")
    with open(log_path, "wb") as log:
        milter = subprocess.Popen(milter_command(work, "unix:" + sock, state,
                                                 ["--io-timeout", "1s"]), stderr=log)
    try:
        check(wait_started(log_path), "unix socket: started")
        modes = (stat.S_IMODE(os.stat(os.path.dirname(sock)).st_mode),
                 stat.S_IMODE(os.stat(sock).st_mode))
        check(modes == (0o750, 0o660), "unix socket: directory and socket modes %o %o" % modes)
        # A mail server that falls silent in the middle of a step is let
        # go after --io-timeout.
        mta = Mta(sock, 6, V6_STEPS)
        mta.sock.sendall(struct.pack("!I", 20) + b"C")
        try:
            mta.recv(1)
            check(False, "io timeout: the milter sent something unasked")
        except EOFError:
            check(True, "io timeout: a silent connection is closed")
        except OSError as e:
            check(False, "io timeout: the silent connection stays open: %r" % e)
        mta.sock.close()
    finally:
        milter.terminate()
        milter.wait(20)


def tcp_replies(work):
    """Over TCP the milter asks for a reply to every step, DATA included:
    a packet left without one would wait behind the mail server's Nagle
    delay."""
    port = free_port()
    log_path = os.path.join(work, "tcp.log")
    with open(log_path, "wb") as log:
        milter = subprocess.Popen(milter_command(work, "inet:%d@127.0.0.1" % port,
                                                 os.path.join(work, "state")), stderr=log)
    try:
        check(wait_started(log_path), "tcp: started")
        mta, replies, answers = session(("127.0.0.1", port), 6, V6_STEPS, "alice@example.org",
                                        ["bob@example.test"], HAM, BODY)
        check(mta.steps == NOUNKNOWN, "tcp: steps asked for 0x%x" % mta.steps)
        # connect, HELO, MAIL, RCPT, DATA, three headers, end of headers, body
        check(answers == [(b"a", b"")] and len(replies) == 10 and
              all(r == (b"c", b"") for r in replies),
              "tcp: every step answered continue: %r %r" % (replies, answers))
    except (OSError, EOFError, AssertionError) as e:
        check(False, "tcp: %r; the milter's log:\n%s" % (e, log_text(log_path)))
    finally:
        milter.terminate()
        milter.wait(20)


def stalled_connections(work):
    """2,000 connections that stop in the middle of a message (each holds
    its socket and two spool files) do not starve a well-behaved client:
    started with a soft limit of 1,024 files, the milter raises it to the
    hard one."""
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    limit = 8192 if hard == resource.RLIM_INFINITY else min(8192, hard)
    # Three files a stalled connection in the milter, one here.
    stalls = min(2000, (limit - 200) // 3)
    resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard))
    sock = os.path.join(work, "stall.sock")
    log_path = os.path.join(work, "stall.log")
    with open(log_path, "wb") as log:
        milter = subprocess.Popen(
            milter_command(work, "unix:" + sock, os.path.join(work, "state")), stderr=log,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (1024, limit)))
    stalled = []
    try:
        check(wait_started(log_path), "stalls: started")
        for _ in range(stalls):
            mta = Mta(sock, 6, V6_STEPS)
            mta.step(b"C", z("stall.example.org") + b"4" + struct.pack("!H", 25000) +
                     z("192.0.2.45"))
            mta.step(b"M", z("<stall@example.org>"))
            stalled.append(mta)
        began = time.monotonic()
        _, _, answers = session(sock, 6, V6_STEPS, "alice@example.org", ["bob@example.test"],
                                HAM, BODY)
        took = time.monotonic() - began
        check(answers == [(b"a", b"")] and took < 5,
              "stalls: a client served beside %d stalled ones in %.2f s" % (stalls, took))
    except (OSError, EOFError, AssertionError) as e:
        check(False, "stalls: %r; the milter's log:\n%s" % (e, log_text(log_path)))
    finally:
        began = time.monotonic()
        for mta in stalled:
            mta.sock.close()
        milter.terminate()
        milter.wait(60)
        print("stalls: closed and stopped in %.2f s" % (time.monotonic() - began))


def refused_starts(work):
    """A state directory or spool that another user could change: the
    milter does not start, says why, and removes nothing through a link."""
    base = os.path.join(work, "refused")
    elsewhere = os.path.join(base, "elsewhere")
    os.makedirs(elsewhere)
    # A file that the spool's cleanup would take for a dead process's.
    bait = os.path.join(elsewhere, "999999999-1.msg")
    open(bait, "w").close()

    def linked_state(d):
        os.symlink(elsewhere, d)

    def linked_spool(d):
        os.makedirs(d)
        os.symlink(elsewhere, os.path.join(d, "spool"))

    def group_writable(d):
        os.makedirs(d)
        os.chmod(d, 0o770)

    def open_spool(d):
        os.makedirs(os.path.join(d, "spool"))
        os.chmod(os.path.join(d, "spool"), 0o733)

    cases = [("state directory a link", linked_state, [], "is a symbolic link"),
             ("spool a link", linked_spool, [], "spool is a symbolic link"),
             ("state directory writable by its group", group_writable, [],
              "is writable by group or others"),
             ("spool writable by others", open_spool, [], "is writable by group or others")]
    if os.geteuid() == 0:
        # Root's directory, a milter that runs as another user.
        os.chmod(work, 0o755)
        cases.append(("state directory of another user", os.makedirs, ["--user", "nobody"],
                      "not by this user"))
    for n, (name, make, options, reason) in enumerate(cases):
        state = os.path.join(base, "state%d" % n)
        make(state)
        r = subprocess.run(milter_command(work, "unix:" + os.path.join(base, "m%d.sock" % n),
                                          state, options),
                           capture_output=True, text=True, timeout=20)
        check(r.returncode == 1 and "refusing to start: " in r.stderr and reason in r.stderr,
              "%s: exit %d, %r" % (name, r.returncode, r.stderr))
    check(os.path.exists(bait), "no file removed through a link")


def status_headers(work):
    """--status-header: X-Vorlix-Status from the run's own scores, folded
    between hits at 78 characters, a hit cut at 200 bytes, hits past 50
    counted; refused at start with a filter process per message."""
    program = os.path.join(work, "bin-status")
    shutil.copytree(os.path.join(work, "bin"), program)
    with open(os.path.join(program, "vorlix.ini"), "a", newline="") as f:
        f.write("From_address=1\r\n")
    lists = {
        "adress": "-50:<alice@example.org>\r\n",
        "subject": "150:*VIAGRA-SUBJECT\r\n" + "".join("%d:*minutes\r\n" % n for n in range(1, 9))
                   + "4:*x\ry\r\n5:*" + "k" * 300 + "\r\n" + "1:*many\r\n" * 60,
    }
    for name, text in lists.items():
        with open(os.path.join(program, name), "w", newline="") as f:
            f.write(text)
    state = os.path.join(work, "state-status")
    os.makedirs(state)
    milters = [start_milter(work, "status", ["--workers", "1", "--status-header"], state,
                            "bin-status"),
               start_milter(work, "status-tag", ["--workers", "1", "--status-header",
                                                 "--on-refuse", "tag"], state, "bin-status")]
    minutes = " ".join("SScore(%d * minutes)" % n for n in range(1, 9))
    cases = [
        # name, milter, sender, subject, the field's value
        ("one hit", 0, "alice@example.org", " lunch",
         "No, score=-50 trigger=99 hits=AScore(-50 alice@example.org)"),
        ("no hit", 0, "carol@example.org", " lunch", "No, score=0 trigger=99 hits=none"),
        ("folded", 0, "alice@example.org", " minutes",
         "No, score=-14 trigger=99 hits=AScore(-50 alice@example.org)\n SScore(1 * minutes)"
         " SScore(2 * minutes) SScore(3 * minutes)\n SScore(4 * minutes) SScore(5 * minutes)"
         " SScore(6 * minutes)\n SScore(7 * minutes) SScore(8 * minutes)"),
        # The list's pattern ends at its CR.
        ("a CR in the list and the subject", 0, "carol@example.org", " x\ry",
         "No, score=4 trigger=99 hits=SScore(4 * x)"),
        ("a hit cut", 0, "carol@example.org", " " + "k" * 300,
         "No, score=5 trigger=99\n hits=SScore(5 * " + "k" * 198 + "...)"),
        ("hits counted past 50", 0, "carol@example.org", " many",
         "No, score=60 trigger=99 hits=SScore(1 * many)" + ("\n" + " SScore(1 * many)" * 4) * 12
         + "\n SScore(1 * many) +10 more"),
        ("tagged", 1, "deals@example.net", " VIAGRA-SUBJECT now",
         "Yes, score=150 trigger=99 hits=SScore(150 * VIAGRA-SUBJECT)"),
    ]
    try:
        for _, _, log_path in milters:
            check(wait_started(log_path), "status: started: " + log_text(log_path))
        for name, which, sender, subject, value in cases:
            headers = HAM[:2] + [("Subject", subject)]
            answers = session(milters[which][1], 6, V6_STEPS, sender, ["bob@example.test"],
                              headers, BODY)[2]
            fields = [z(*a[1][:-1].decode().split("\0")) for a in answers if a[0] == b"h"]
            check(fields[-1:] == [z("X-Vorlix-Status", value)] and answers[-1] == (b"a", b""),
                  "status, %s: %r" % (name, answers))
            folded = value.replace("\n", "\r\n").split("\r\n")
            check(name == "a hit cut" or
                  all(len(line) + (17 if n == 0 else 0) <= 78 for n, line in enumerate(folded)),
                  "status, %s: lines of at most 78 characters" % name)
    except (OSError, EOFError, AssertionError) as e:
        check(False, "status: %r; the milters' logs:\n%s" %
              (e, "".join(log_text(m[2]) for m in milters)))
    finally:
        for milter, _, _ in milters:
            milter.terminate()
            milter.wait(20)
    r = subprocess.run(milter_command(work, "unix:" + os.path.join(work, "status0.sock"), state,
                                      ["--workers", "0", "--status-header"]),
                       capture_output=True, text=True, timeout=20)
    check(r.returncode != 0 and "--status-header needs workers" in r.stderr,
          "status: refused with a filter process per message: %d %r" % (r.returncode, r.stderr))


def main():
    work = tempfile.mkdtemp(prefix="vorlix-milter-protocol-")
    milters = []
    try:
        write_files(work)
        # One milter per case and mode, all at once: a milter takes seconds to stop.
        for mode, options in MODES:
            started = [start_milter(work, "%s-%d" % (mode, n), options + case[1], "state-" + mode)
                       for n, case in enumerate(CASES)]
            milters += started
            for case, (_, sock, log_path) in zip(CASES, started):
                run_case(case, sock, log_path)
        lines = [sum((milter_lines(log) for _, _, log in milters[n * len(CASES):][:len(CASES)]),
                     []) for n in range(len(MODES))]
        check(lines[0] == lines[1] and lines[0], "the milter's lines are the same in both modes")
        files = [written_files(os.path.join(work, "state-" + mode)) for mode, _ in MODES]
        check(files[0] == files[1] and "vorlix.log" in files[0],
              "the filter's files are the same in both modes: %r" % files)
        worker_faults(work, milters)
        status_headers(work)
        stop_and_restart(work)
        tcp_replies(work)
        stalled_connections(work)
        refused_starts(work)
    finally:
        for milter, _, _ in milters:
            milter.terminate()
        for milter, _, _ in milters:
            milter.wait(20)
        reports = [log for _, _, log in milters
                   if re.search(r"Sanitizer|runtime error:", log_text(log))]
        check(reports == [], "no sanitizer report: %s" % "".join(log_text(r) for r in reports))
        for state in ["state"] + ["state-" + mode for mode, _ in MODES]:
            left = os.listdir(os.path.join(work, state, "spool"))
            check(left == [], "no spool file left in %s: %r" % (state, left))
        shutil.rmtree(work, ignore_errors=True)
    print("%d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
