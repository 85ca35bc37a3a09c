#!/usr/bin/env bash
# Leaks of a long-lived worker: MESSAGES messages (100000) through one
# worker of vorlix-milter, spoken to over the milter protocol (no mail
# server), in the sanitizer build by default. The messages take turns:
# ham, spam refused by the subject list, a message with relations that
# drop recipients, and one with a list line that is cut. The worker is
# never replaced (--worker-messages is above MESSAGES); at the end the
# milter is stopped, the worker exits and LeakSanitizer reports what it
# never freed. Prints the messages a second, the worker's resident memory
# after the first thousand messages and at the end, and the sanitizers'
# reports; exits 1 when there is a report, a message got a wrong answer or
# the worker was replaced.
# Usage: bench/worker_leak.sh [BUILD_DIR] [MESSAGES]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build-sanitize}" && pwd)
messages=${2:-100000}

BUILD=$build MESSAGES=$messages ROOT=$root python3 - <<'PY'
import importlib.util, os, re, shutil, sys, tempfile, time

build, messages = os.environ["BUILD"], int(os.environ["MESSAGES"])
sys.argv = ["milter_protocol_test.py", build]
found = importlib.util.spec_from_file_location(
    "protocol", os.path.join(os.environ["ROOT"], "tests", "milter", "milter_protocol_test.py"))
protocol = importlib.util.module_from_spec(found)
found.loader.exec_module(protocol)

# The protocol test's own cases that answer without a failure.
cases = [c for c in protocol.CASES if not c[1]]
work = tempfile.mkdtemp(prefix="vorlix-worker-leak-")
milter = None
try:
    protocol.write_files(work)
    milter, sock, log = protocol.start_milter(
        work, "leak", ["--workers", "1", "--worker-messages", str(messages + 1)])
    if not protocol.wait_started(log):
        sys.exit("the milter did not start:\n" + protocol.log_text(log))
    workers = protocol.workers_of(milter)

    def rss():
        with open("/proc/%d/status" % workers[0]) as f:
            return next(line.split()[1] for line in f if line.startswith("VmRSS")) + " kB"

    wrong, early = 0, rss()
    start = time.monotonic()
    for n in range(messages):
        _, sender, rcpts, headers, wanted = cases[n % len(cases)][1:]
        _, _, answers = protocol.session(sock, 6, protocol.V6_STEPS, sender, rcpts, headers,
                                         protocol.BODY)
        wrong += answers != wanted
        if n + 1 == 1000:
            early = rss()
    seconds = time.monotonic() - start
    late = rss()
    replaced = protocol.workers_of(milter) != workers
    milter.terminate()
    milter.wait(60)
    milter = None
    reports = [line for line in protocol.log_text(log).splitlines()
               if re.search(r"Sanitizer|runtime error:", line)]
    print("%d messages through one worker: %.0f a second" % (messages, messages / seconds))
    print("worker resident memory: %s after 1000 messages, %s at the end" % (early, late))
    print("wrong answers: %d; worker replaced: %s" % (wrong, "yes" if replaced else "no"))
    print("sanitizer reports: %s" % ("none" if not reports else "\n" + protocol.log_text(log)))
    sys.exit(1 if reports or wrong or replaced else 0)
finally:
    if milter is not None:
        milter.kill()
    shutil.rmtree(work, ignore_errors=True)
PY
