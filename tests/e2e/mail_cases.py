"""The end-to-end cases of mail_servers_test.sh: SMTP to the private
Postfix, answers and delivered copies checked. Exits 1 when a check fails."""
import base64
import concurrent.futures
import email
import glob
import os
import signal
import smtplib
import subprocess
import sys
import time

W = os.environ["W"]
PORTS = {k: int(os.environ[k]) for k in ("PA", "PB", "PC", "PD", "PE", "PF")}
PF_CONF = os.environ["PF_CONF"]
failures = 0


def check(ok, what):
    global failures
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures += 1


def message(subject, sender, rcpts, headers="", body=None):
    body = body if body is not None else (
        f"Hello,\r\nthis is the message {subject}, long enough to be a body.\r\n"
        ".a line with a leading dot\r\n")
    return (f"From: <{sender}>\r\nTo: {', '.join('<%s>' % r for r in rcpts)}\r\n"
            f"Subject: {subject}\r\n{headers}\r\n{body}")


def send(port, subject, rcpts, sender="sender@example.org", headers="", body=None,
         host="127.0.0.1"):
    """('ok', 250) or (stage, code, text) of the refusal."""
    try:
        with smtplib.SMTP(host, PORTS[port], local_hostname="client.example.test",
                          timeout=20) as s:
            s.sendmail(sender, rcpts, message(subject, sender, rcpts, headers, body))
        return ("ok", 250, "")
    except smtplib.SMTPDataError as e:
        return ("data", e.smtp_code, e.smtp_error.decode(errors="replace"))
    except smtplib.SMTPRecipientsRefused as e:
        code, text = list(e.recipients.values())[0]
        return ("rcpt", code, text.decode(errors="replace"))
    except smtplib.SMTPSenderRefused as e:
        return ("mail", e.smtp_code, e.smtp_error.decode(errors="replace"))


def copies(user, token):
    out = []
    for path in glob.glob(os.path.join(W, "vmail", user, "new", "*")):
        with open(path, "rb") as f:
            m = email.message_from_binary_file(f)
        if token in (m.get("Subject") or ""):
            out.append(m)
    return out


def wait(cond, timeout=30.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.02)
    return bool(cond())


def queue_empty():
    for q in ("maildrop", "incoming", "active", "deferred", "hold"):
        for _, _, files in os.walk(os.path.join(W, "spool", q)):
            if files:
                return False
    return True


def delivered_only(token, wanted, others, what):
    ok = wait(lambda: all(copies(u, token) for u in wanted) and queue_empty())
    check(ok, f"{what}: delivered to {', '.join(wanted)}")
    if others:
        check(not any(copies(u, token) for u in others),
              f"{what}: nothing for {', '.join(others)}")


def discarded(token, users, what):
    ok = wait(queue_empty)
    time.sleep(0.2)
    check(ok and wait(queue_empty) and not any(copies(u, token) for u in users),
          f"{what}: discarded, nobody got it")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


BASE64_SPAM = base64.encodebytes(
    b"Dear friend, you have won the jackpot-body-word of the year.\r\n"
    b"Claim it today at our office, it is waiting for you.\r\n").decode().replace("\n", "\r\n")
BASE64_HEADERS = ("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                  "Content-Transfer-Encoding: base64\r\n")
LIST_HEADERS = ("List-Id: <team.example.test>\r\n"
                "List-Unsubscribe: <mailto:leave@example.test>,\r\n\t<https://example.test/leave>\r\n"
                "Date: Tue, 22 Dec 2026 11:31:41 +0000\r\n"
                "Content-Type: text/plain; charset=us-ascii\r\n"
                "list-post: <mailto:team@example.test>\r\n")


def list_lines_cut(user, token, what):
    got = copies(user, token)
    if not got:
        check(False, f"{what}: no copy to look at")
        return
    m = got[0]
    names = [k.lower() for k in m.keys()]
    check(not any(n.startswith("list-") for n in names),
          f"{what}: no List- header field left ({', '.join(m.keys())})")
    check(m.get("Date") == "Tue, 22 Dec 2026 11:31:41 +0000"
          and (m.get("Content-Type") or "").startswith("text/plain"),
          f"{what}: Date: and Content-Type: kept")


def common_cases(port, tag, state):
    """The messages that both adapters get; `port` is the way in."""
    refused = (lambda r: r[:2] == ("data", 550)) if port == "PA" else (lambda r: r[0] == "ok")
    r = send(port, f"{tag}-HAM hello there", ["alice@example.test", "bob@example.test"])
    check(r[0] == "ok", f"{tag} ham accepted {r}")
    delivered_only(f"{tag}-HAM", ["alice", "bob"], [], f"{tag} ham")

    r = send(port, f"VIAGRA-SUBJECT {tag}-SPAM", ["alice@example.test", "bob@example.test"],
             sender="spammer1@example.net")
    check(refused(r), f"{tag} subject-list spam answered {r}")
    if port == "PA":
        check("Message refused as spam" in r[2], f"{tag} reply text {r[2]!r}")
    discarded(f"{tag}-SPAM", ["alice", "bob"], f"{tag} subject-list spam")

    r = send(port, f"{tag}-B64 news", ["alice@example.test"], sender="spammer2@example.net",
             headers=BASE64_HEADERS, body=BASE64_SPAM)
    check(refused(r), f"{tag} base64 spam answered {r}")
    discarded(f"{tag}-B64", ["alice"], f"{tag} base64 spam")

    r = send(port, f"VIAGRA-SUBJECT {tag}-REL", ["alice@example.test", "carol@example.test",
                                                   "dave@example.test"],
             sender="friend@example.org")
    check(r[0] == "ok", f"{tag} relations accepted {r}")
    delivered_only(f"{tag}-REL", ["carol"], ["alice", "dave"],
                   f"{tag} relations (carol unfiltered, dave refused, alice filtered)")

    r = send(port, f"{tag}-LIST digest", ["bob@example.test"], headers=LIST_HEADERS)
    check(r[0] == "ok", f"{tag} list message accepted {r}")
    delivered_only(f"{tag}-LIST", ["bob"], [], f"{tag} list message")
    list_lines_cut("bob", f"{tag}-LIST", f"{tag} list message")

    r = send(port, f"{tag}-V6 from loopback six", ["erin@example.test"], host="::1")
    check(r[0] == "ok", f"{tag} message from ::1 accepted {r}")
    delivered_only(f"{tag}-V6", ["erin"], [], f"{tag} message from ::1")
    check(b"Sending IP-Adress: [IPv6:::1]" in read(f"{W}/state-{state}/vorlix.log"),
          f"{tag} the filter saw the client [IPv6:::1]")


def children(pid):
    """The process ids whose parent is `pid`."""
    out = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                if int(f.read().rsplit(b")", 1)[1].split()[1]) == pid:
                    out.append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    return out


def fail_open(port, tag, log):
    if port == "PC" and int(os.environ["WORKERS"]) > 0:
        # A worker that hangs: the slow milter's workers are stopped.
        stopped = children(int(os.environ["SLOW_MILTER"]))
        check(stopped, f"{tag} the slow milter's workers: {stopped}")
        for pid in stopped:
            os.kill(pid, signal.SIGSTOP)
    start = time.monotonic()
    r = send(port, f"{tag}-SLOW hello", ["alice@example.test"])
    check(r[0] == "ok", f"{tag} sleeping filter: accepted {r}")
    delivered_only(f"{tag}-SLOW", ["alice"], [], f"{tag} sleeping filter: fail open")
    took = time.monotonic() - start
    check(1.0 <= took < 8, f"{tag} sleeping filter: killed after the 1 s timeout ({took:.2f} s)")
    if log:
        text = read(f"{W}/{log}").decode(errors="replace")
        check('verdict=accept-unfiltered filter="timeout"' in text, f"{tag} log line names the timeout")


def parallel(count, make):
    with concurrent.futures.ThreadPoolExecutor(max_workers=count) as pool:
        return list(pool.map(make, range(count)))


def load():
    """64 sessions at once lose no message, and no tracking update: with
    Bombing_Amount 63, 63 parallel refusals ban nobody and the 64th bans."""
    results = parallel(64, lambda i: send("PE", f"LOAD-HAM-{i:02d} hello", ["bob@example.test"]))
    check(all(r[0] == "ok" for r in results), "load: 64 parallel hams accepted")
    ok = wait(lambda: sum(len(copies("bob", f"LOAD-HAM-{i:02d}")) for i in range(64)) == 64, 60)
    check(ok, "load: all 64 delivered")
    results = parallel(63, lambda i: send("PE", f"VIAGRA-SUBJECT LOAD-SPAM-{i:02d}",
                                          ["bob@example.test"], sender=f"bulk{i:02d}@example.net"))
    check(all(r[:2] == ("data", 550) for r in results), "load: 63 parallel spams refused")
    check(b"[127.0.0.1]\0" not in read(f"{W}/state-load/blacklist_temp"),
          "load: no ban after 63 refusals")
    send("PE", "VIAGRA-SUBJECT LOAD-SPAM-64", ["bob@example.test"], sender="bulk64@example.net")
    check(read(f"{W}/state-load/blacklist_temp").count(b"[127.0.0.1]\0") == 1,
          "load: the 64th refusal bans 127.0.0.1 (every tracking update counted)")
    check(read(f"{W}/state-load/vorlix.log").count(b"Message rejected") == 64,
          "load: 64 rejections in the filter log")


def bombing():
    """The milter's state: spam from 127.0.0.1 until the filter bans it, then
    vorlix-bans writes the cidr table, Postfix reloads and refuses the client."""
    banned = lambda: b"[127.0.0.1]\0" in read(f"{W}/state-milter/blacklist_temp")
    for i in range(8):
        if banned():
            break
        send("PA", f"VIAGRA-SUBJECT BOMB-{i}", ["alice@example.test"], sender="bomber@example.net")
    check(banned(), "bombing: the filter banned [127.0.0.1]")
    r = subprocess.run([f"{W}/bin/vorlix-bans", "-d", f"{W}/state-milter", "-t", f"{W}/bans", "-v"],
                       capture_output=True, text=True)
    check(r.returncode == 0, f"bombing: vorlix-bans ran ({r.stdout.strip()} {r.stderr.strip()})")
    table = read(f"{W}/bans/client_access.cidr")
    check(b"\n127.0.0.1 REJECT " in table, "bombing: 127.0.0.1 in the cidr table")
    subprocess.run(["postfix", "-c", PF_CONF, "reload"], capture_output=True)
    refused = lambda: send("PA", "AFTER-BAN hello", ["alice@example.test"])[0] == "rcpt"
    check(wait(refused), "bombing: 127.0.0.1 refused at RCPT after the reload")
    r = send("PA", "AFTER-BAN-V6 hello", ["alice@example.test"], host="::1")
    check(r[0] == "ok", f"bombing: ::1 still accepted {r}")


def ban_records(path, key):
    """The records of `key` in a ban file: key, NUL, 12 base64 characters,
    CR CR LF CR LF; None when the file holds anything else."""
    data, size = read(path), len(key) + 1 + 12 + 5
    if len(data) % size:
        return None
    records = [data[at:at + size] for at in range(0, len(data), size)]
    if not all(r.startswith(key + b"\0") and r.endswith(b"\r\r\n\r\n") for r in records):
        return None
    return len(records)


def bombing_ipv6():
    """An IPv6 client is counted by its /64: with the default Bombing_Amount 5
    the sixth refusal from ::1 writes the ban of [::/64]; vorlix-bans puts the
    prefix into the cidr table, and after a reload ::1 is refused at RCPT."""
    bans = f"{W}/state-six/blacklist_ipv6_temp"
    for i in range(1, 7):
        r = send("PF", f"VIAGRA-SUBJECT BOMB6-{i}", ["alice@example.test"],
                 sender="bomber6@example.net", host="::1")
        check(r[:2] == ("data", 550), f"bombing ::1: refusal {i} answered {r}")
        if i == 5:
            check(not read(bans), "bombing ::1: no ban after five refusals")
    check(ban_records(bans, b"[::/64]") == 1, f"bombing ::1: one ban of [::/64] ({read(bans)!r})")
    check(b"Sending IP-Adress: [IPv6:::1]" in read(f"{W}/state-six/vorlix.log"),
          "bombing ::1: the filter saw the client [IPv6:::1]")
    check(b"[0.0.0.0]" not in read(f"{W}/state-six/blacklist_temp"),
          "bombing ::1: no ban of address 0")
    r = subprocess.run([f"{W}/bin/vorlix-bans", "-d", f"{W}/state-six", "-t", f"{W}/bans-six",
                        "--filter", f"{W}/bin-six/vorlix", "-v"], capture_output=True, text=True)
    check(r.returncode == 0, f"bombing ::1: vorlix-bans ran ({r.stdout.strip()} {r.stderr.strip()})")
    table = read(f"{W}/bans-six/client_access.cidr")
    check(b"\n::/64 REJECT " in table, f"bombing ::1: ::/64 in the cidr table ({table!r})")
    subprocess.run(["postfix", "-c", PF_CONF, "reload"], capture_output=True)
    refused = lambda: send("PF", "AFTER-BAN6 hello", ["alice@example.test"], host="::1")[0] == "rcpt"
    check(wait(refused), "bombing ::1: ::1 refused at RCPT after the reload")


common_cases("PA", "MILTER", "milter")
fail_open("PC", "MILTER", "slow-milter.log")
common_cases("PB", "PIPE", "pipe")
fail_open("PD", "PIPE", None)
load()
for s in ("milter", "slow", "load", "pipe", "slowpipe", "six"):
    check(wait(lambda: not os.listdir(f"{W}/state-{s}/spool")),
          f"{s}: no spool file left once the sessions are over")
bombing()
bombing_ipv6()
print(f"RESULT: {'PASS' if failures == 0 else 'FAIL'} ({failures} failed checks)")
sys.exit(1 if failures else 0)
