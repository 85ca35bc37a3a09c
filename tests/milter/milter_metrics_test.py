"""vorlix-milter's /metrics, fetched over HTTP while messages go through
the milter (spoken to from the mail server's side, as in
milter_protocol_test.py): the counters move with the messages, the ban
records that the filter appends are counted, and `promtool check metrics`
accepts the text when promtool is installed.

Usage: milter_metrics_test.py BUILD_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import milter_protocol_test as protocol  # noqa: E402

check = protocol.check


def metrics_port(log_path):
    for _ in range(500):
        found = re.search(r"metrics at /metrics on \S+, port (\d+)", protocol.log_text(log_path))
        if found:
            return int(found.group(1))
        time.sleep(0.01)
    raise RuntimeError("no metrics port in the log:\n" + protocol.log_text(log_path))


def fetch(port, path="/metrics", method="GET"):
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method=method)
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, answer.headers.get("Content-Type"), answer.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Content-Type"), e.read().decode()


def samples(text):
    """The value of each sample line, by its name and labels."""
    out = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            out[name] = float(value)
    return out


def promtool_accepts(text, what):
    promtool = shutil.which("promtool")
    if promtool is None:
        print("skip promtool check metrics: promtool is not installed")
        return
    result = subprocess.run([promtool, "check", "metrics"], input=text.encode(),
                            capture_output=True, timeout=60)
    check(result.returncode == 0,
          "promtool accepts %s: %s" % (what, (result.stdout + result.stderr).decode()))


def send(sock, sender, rcpts, headers):
    return protocol.session(sock, 6, protocol.V6_STEPS, sender, rcpts, headers,
                            protocol.BODY)[2]


def main():
    work = tempfile.mkdtemp(prefix="vorlix-milter-metrics-")
    milters = []
    try:
        protocol.write_files(work)
        # The second refusal of a source bans it: one record in each ban file.
        with open(os.path.join(work, "bin", "vorlix.ini"), "a", newline="") as ini:
            ini.write("Mailbombing=1\r\nBombing_Amount=1\r\nBombing_time=1\r\nBann_Time=1\r\n")

        bad = subprocess.run([os.path.join(protocol.BUILD, "vorlix-milter"), "-f", "-p",
                              "unix:" + os.path.join(work, "bad.sock"), "--metrics",
                              "http://127.0.0.1:9464"], capture_output=True, timeout=30)
        check(bad.returncode == 1 and b"bad --metrics" in bad.stderr,
              "a wrong --metrics address stops the start: %r" % (bad.stderr,))

        slow = os.path.join(work, "slow-filter")
        with open(slow, "w") as script:
            script.write("#!/bin/sh\nsleep 5\n")
        os.chmod(slow, 0o755)
        metrics = ["--metrics", "inet:0@127.0.0.1"]
        one = ["--workers", "1"]
        # The first milter's worker is replaced after each message; the
        # next two run a filter process per message: one that cannot
        # start, and one that overruns the timeout.
        milters = [protocol.start_milter(work, 0, metrics + one + ["--worker-messages", "1"]),
                   protocol.start_milter(work, 1, metrics + ["--workers", "0", "--filter",
                                                             "/nonexistent/vorlix"]),
                   protocol.start_milter(work, 2, metrics + ["--workers", "0", "--filter", slow,
                                                             "--timeout", "1s"]),
                   protocol.start_milter(work, 3, metrics + one +
                                         ["--skip-networks", "192.0.2.0/24"]),
                   protocol.start_milter(work, 4, metrics + one + ["--max-size", "10"])]
        ports = [metrics_port(log_path) for _, _, log_path in milters]
        _, sock, _ = milters[0]

        status, kind, before = fetch(ports[0])
        check(status == 200 and kind.startswith("text/plain; version=0.0.4"),
              "/metrics answers 200 in the text format: %r %r" % (status, kind))
        check(all(v == 0 for v in samples(before).values()), "every counter starts at 0")
        promtool_accepts(before, "the counters at the start")

        check(send(sock, "alice@example.org", ["bob@example.test"], protocol.HAM) ==
              [(b"a", b"")], "ham is delivered")
        for _ in range(2):
            send(sock, "deals@example.net", ["bob@example.test"], protocol.SPAM)
        send(sock, "friend@example.org",
             ["alice@example.test", "carol@example.test", "dave@example.test"], protocol.SPAM)
        send(milters[1][1], "deals@example.net", ["bob@example.test"], protocol.SPAM)

        after = fetch(ports[0])[2]
        got = samples(after)
        wanted = {
            # With the recipient relations on, the filter answers ham with exit 1.
            'vorlix_messages_total{verdict="accept"}': 0,
            'vorlix_messages_total{verdict="reject"}': 2,
            'vorlix_messages_total{verdict="rewrite"}': 2,
            'vorlix_messages_total{verdict="failed"}': 0,
            'vorlix_filter_run_seconds_count': 4,
            'vorlix_filter_run_seconds_bucket{le="+Inf"}': 4,
            'vorlix_messages_in_progress': 0,
            'vorlix_worker_restarts_total': 4,
            'vorlix_bans_written_total{file="blacklist_temp"}': 1,
            'vorlix_bans_written_total{file="blacklist_domain_temp"}': 1,
            'vorlix_bans_written_total{file="blacklist_sender_temp"}': 1,
            'vorlix_bans_written_total{file="blacklist_ipv6_temp"}': 0,
        }
        for name, value in wanted.items():
            check(got.get(name) == value, "after the messages %s is %r: %r" %
                  (name, value, got.get(name)))
        check(got['vorlix_filter_run_seconds_sum'] > 0, "the run times add up")
        promtool_accepts(after, "the counters after the messages")

        failed = samples(fetch(ports[1])[2])
        for name, value in {'vorlix_messages_total{verdict="failed"}': 1,
                            'vorlix_messages_total{verdict="accept"}': 0,
                            'vorlix_filter_failures_total{cause="spawn"}': 1,
                            'vorlix_filter_failures_total{cause="timeout"}': 0}.items():
            check(failed.get(name) == value, "a filter that does not start: %s is %r: %r" %
                  (name, value, failed.get(name)))

        for number, verdict in ((3, "skipped"), (4, "too-large")):
            send(milters[number][1], "deals@example.net", ["bob@example.test"], protocol.SPAM)
            unfiltered = samples(fetch(ports[number])[2])
            check(unfiltered.get('vorlix_messages_total{verdict="%s"}' % verdict) == 1 and
                  unfiltered.get("vorlix_filter_run_seconds_count") == 0,
                  "a message accepted unfiltered counts as %s, without a run" % verdict)

        # A message waiting for its filter is in progress until the timeout.
        waiting = threading.Thread(target=send, args=(milters[2][1], "deals@example.net",
                                                      ["bob@example.test"], protocol.SPAM))
        waiting.start()
        seen = 0
        for _ in range(400):
            seen = samples(fetch(ports[2])[2])['vorlix_messages_in_progress']
            if seen == 1 or not waiting.is_alive():
                break
            time.sleep(0.01)
        waiting.join(30)
        check(seen == 1, "a message waiting for its filter is in progress")
        timed_out = samples(fetch(ports[2])[2])
        for name, value in {'vorlix_messages_in_progress': 0,
                            'vorlix_filter_failures_total{cause="timeout"}': 1,
                            'vorlix_messages_total{verdict="failed"}': 1}.items():
            check(timed_out.get(name) == value, "after a timeout %s is %r: %r" %
                  (name, value, timed_out.get(name)))

        check(fetch(ports[0], "/")[0] == 404, "another path is 404")
        check(fetch(ports[0], method="POST")[0] == 405, "another method is 405")
    except (OSError, EOFError, AssertionError, RuntimeError, ValueError) as e:
        logs = "".join(protocol.log_text(log_path) for _, _, log_path in milters)
        check(False, "%r; the milters' logs:\n%s" % (e, logs))
    finally:
        for milter, _, _ in milters:
            milter.terminate()
        for milter, _, _ in milters:
            milter.wait(20)
        reports = [log for _, _, log in milters
                   if re.search(r"Sanitizer|runtime error:", protocol.log_text(log))]
        check(reports == [], "no sanitizer report: %s" %
              "".join(protocol.log_text(r) for r in reports))
        shutil.rmtree(work, ignore_errors=True)
    print("%d failure(s)" % protocol.failures)
    return 1 if protocol.failures else 0


if __name__ == "__main__":
    sys.exit(main())
