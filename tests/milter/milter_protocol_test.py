"""vorlix-milter against the mail server's side of the milter protocol,
spoken here byte by byte: as a current mail server speaks it (version 6,
every no-reply step offered, as Sendmail 8.14 and later and Postfix do) and
as an older one does (version 2: no step without a reply, no negotiation
callback). No mail server is needed. For each case the answers to the end
of the message (the changes and the final reply) are compared exactly.

Usage: milter_protocol_test.py BUILD_DIR"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1]

# Actions and steps of the protocol (libmilter's mfdef.h).
ALL_ACTIONS = 0x1FF
NR_STEPS = {b"C": 0x1000, b"H": 0x2000, b"M": 0x4000, b"R": 0x8000, b"L": 0x80, b"N": 0x40000,
            b"B": 0x80000}
NODATA, NOUNKNOWN, SKIP, RCPT_REJ = 0x200, 0x100, 0x400, 0x800
V6_STEPS = sum(NR_STEPS.values()) | NODATA | NOUNKNOWN | SKIP | RCPT_REJ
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
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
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
]


def start_milter(work, number, options):
    """Starts one milter; its socket and its log."""
    sock = os.path.join(work, "milter%d.sock" % number)
    log_path = os.path.join(work, "milter%d.log" % number)
    with open(log_path, "wb") as log:
        milter = subprocess.Popen(
            [os.path.join(BUILD, "vorlix-milter"), "-f", "-p", "unix:" + sock, "-d",
             os.path.join(work, "state"), "--filter", os.path.join(work, "bin", "vorlix"),
             "--skip-networks", ""] + options, stderr=log)
    return milter, sock, log_path


def log_text(path):
    with open(path, "rb") as log:
        return log.read().decode(errors="replace")


def wait_started(log_path):
    for _ in range(500):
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
            else:
                check(all(r == (b"c", b"") for r in replies),
                      "%s, %s: every step answered continue" % (name, kind))
    except (OSError, EOFError, AssertionError, RuntimeError) as e:
        check(False, "%s: %r; the milter's log:\n%s" % (name, e, log_text(log_path)))


def write_files(work):
    os.makedirs(os.path.join(work, "bin"))
    os.makedirs(os.path.join(work, "state"))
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


def main():
    work = tempfile.mkdtemp(prefix="vorlix-milter-protocol-")
    milters = []
    try:
        write_files(work)
        # One milter per case, all at once: a milter takes seconds to stop.
        milters = [start_milter(work, n, case[1]) for n, case in enumerate(CASES)]
        for case, (_, sock, log_path) in zip(CASES, milters):
            run_case(case, sock, log_path)
    finally:
        for milter, _, _ in milters:
            milter.terminate()
        for milter, _, _ in milters:
            milter.wait(20)
        left = os.listdir(os.path.join(work, "state", "spool"))
        check(left == [], "no spool file left: %r" % left)
        shutil.rmtree(work, ignore_errors=True)
    print("%d failure(s)" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
