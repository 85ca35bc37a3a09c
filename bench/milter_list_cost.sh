#!/usr/bin/env bash
# What a million-line list costs vorlix-milter per message. Two milters
# with their workers (one per CPU unless MILTER_OPTIONS says otherwise),
# each on a unix socket with a state directory of its own: one with the
# bundled example settings and lists, one with the same settings and a
# million-line address list (36 MB) and body list (22 MB), the lists of
# bench/scale.sh's list rows, which the message matches in neither.
# Spoken to over the milter protocol (tests/milter's client, no mail
# server): both are warmed up (every worker that serves a message has its
# lists in memory, the index files written), then take turns for ROUNDS
# rounds (5), the order reversed every other round, each round MESSAGES
# messages (20000) of 3 KB, CLIENTS sessions at a time (4), one message a
# session. A round's cost is the CPU time (user and system) of the milter
# and of its workers, live and ended (a worker is replaced after
# --worker-messages), from /proc, divided by the messages. Prints each
# round's cost of both set-ups, of their workers alone, and the ratios,
# then the medians; exits 1 when a message got another answer than an
# accept. The milter's own part (most of it the kernel's, for the spool
# files it makes in the state directory) varies with the load of the
# machine far more than the lists' part: only the median of several
# rounds says much. The state directories lie under TMPDIR (/tmp).
# Environment: MESSAGES, CLIENTS, ROUNDS, WARMUP (2000 messages per milter),
# MILTER_OPTIONS, LISTS ("adress body": the lists that are long in the
# second set-up), TMPDIR.
# Usage: bench/milter_list_cost.sh [BUILD_DIR]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=million_lists.sh
source "$root/bench/million_lists.sh"
build=$(cd "${1:-$root/build}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vorlix-list-cost-XXXXXX")
trap 'rm -rf "$work"' EXIT

for setup in examples million; do
    mkdir -p "$work/$setup/bin" "$work/$setup/state"
    cp "$build/vorlix" "$root/examples/vorlix.ini" "$root/examples/adress" \
        "$root/examples/from_name" "$root/examples/subject" "$root/examples/body" \
        "$work/$setup/bin/"
done
# The lists of bench/scale.sh's list rows (bench/million_lists.sh).
million_address_list "$work/million/bin/adress"
million_body_list "$work/million/bin/body"
# LISTS="adress" or "body": the other one stays the example's.
for list in adress body; do
    [[ " ${LISTS:-adress body} " == *" $list "* ]] || cp "$root/examples/$list" "$work/million/bin/"
done
sleep 1.1   # a list changed within the last second is not indexed

WORK=$work BUILD=$build ROOT=$root MESSAGES=${MESSAGES:-20000} CLIENTS=${CLIENTS:-4} \
    ROUNDS=${ROUNDS:-5} WARMUP=${WARMUP:-2000} MILTER_OPTIONS=${MILTER_OPTIONS:-} python3 - <<'PY'
import importlib.util, multiprocessing, os, shlex, statistics, subprocess, sys

W, BUILD = os.environ["WORK"], os.environ["BUILD"]
MESSAGES, CLIENTS = int(os.environ["MESSAGES"]), int(os.environ["CLIENTS"])
ROUNDS, WARMUP = int(os.environ["ROUNDS"]), int(os.environ["WARMUP"])
sys.argv = ["milter_protocol_test.py", BUILD]
found = importlib.util.spec_from_file_location(
    "protocol", os.path.join(os.environ["ROOT"], "tests", "milter", "milter_protocol_test.py"))
protocol = importlib.util.module_from_spec(found)
found.loader.exec_module(protocol)

BODY = ("Hello Bob,\r\nthe minutes of Tuesday's meeting are attached below; please send\r\n"
        "your corrections before Friday so that we can close the item.\r\n") * 20
TICK = os.sysconf("SC_CLK_TCK")


def send(job):
    """Messages first..last of one client, one a session; how many were not accepted."""
    sock, first, last = job
    wrong = 0
    for n in range(first, last):
        headers = [("From", " Alice <alice@example.org>"), ("To", " <bob@example.test>"),
                   ("Subject", " minutes of the meeting %d" % n),
                   ("Message-ID", " <%d@example.org>" % n)]
        answers = protocol.session(sock, 6, protocol.V6_STEPS, "alice@example.org",
                                   ["bob@example.test"], headers, BODY)[2]
        wrong += answers != [(b"a", b"")]
    return wrong


def cpu_seconds(milter):
    """User and system time of the milter itself, and of its workers, live and ended."""
    def fields(pid):
        with open("/proc/%d/stat" % pid, "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()
    own = fields(milter.pid)
    milter_ticks = int(own[11]) + int(own[12])  # utime, stime
    worker_ticks = int(own[13]) + int(own[14])  # cutime, cstime: the workers that ended
    for pid in protocol.workers_of(milter):
        try:
            child = fields(pid)
            worker_ticks += int(child[11]) + int(child[12])
        except (OSError, IndexError):
            pass  # ended meanwhile: counted with the milter's children from now on
    return milter_ticks / TICK, worker_ticks / TICK


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run(pool, sock, count):
    share = -(-count // CLIENTS)
    jobs = [(sock, c * share, min(count, (c + 1) * share)) for c in range(CLIENTS)]
    return sum(pool.map(send, jobs))


milters, wrong = {}, 0
try:
    for setup in ("examples", "million"):
        state = os.path.join(W, setup, "state")
        sock = os.path.join(W, setup, "milter.sock")
        log_path = os.path.join(W, setup, "milter.log")
        with open(log_path, "wb") as log:
            milter = subprocess.Popen(
                [os.path.join(BUILD, "vorlix-milter"), "-f", "-p", "unix:" + sock, "-d", state,
                 "--filter", os.path.join(W, setup, "bin", "vorlix"), "--skip-networks", ""] +
                shlex.split(os.environ["MILTER_OPTIONS"]), stderr=log)
        milters[setup] = (milter, sock, log_path)
        if not protocol.wait_started(log_path):
            sys.exit("the %s milter did not start:\n%s" % (setup, protocol.log_text(log_path)))
    with multiprocessing.Pool(CLIENTS) as pool:
        for setup, (_, sock, _) in milters.items():
            # The first message of the million-line lists builds their indexes.
            wrong += run(pool, sock, 1) + run(pool, sock, WARMUP)
        costs = {setup: [] for setup in milters}
        ratios, worker_ratios = [], []
        for r in range(ROUNDS):
            order = list(milters) if r % 2 == 0 else list(reversed(milters))
            for setup in order:
                milter, sock, _ = milters[setup]
                before = cpu_seconds(milter)
                wrong += run(pool, sock, MESSAGES)
                after = cpu_seconds(milter)
                costs[setup].append([(a - b) / MESSAGES for a, b in zip(after, before)])
            ratios.append(sum(costs["million"][-1]) / sum(costs["examples"][-1]))
            worker_ratios.append(costs["million"][-1][1] / costs["examples"][-1][1])
            print("round %d: %s; ratio %.3f, of the workers alone %.3f; load average %s" % (
                r + 1, ", ".join("%s %.0f us (workers %.0f)" % (
                    setup, sum(costs[setup][-1]) * 1e6, costs[setup][-1][1] * 1e6)
                    for setup in milters), ratios[-1], worker_ratios[-1], load()), flush=True)
    print("%d messages of about 3 KB a round, %d sessions at a time, %d rounds"
          % (MESSAGES, CLIENTS, ROUNDS))
    for setup, values in costs.items():
        print("%-16s%8.1f us CPU a message, the workers' %6.1f us (medians of the rounds)"
              % (setup, statistics.median(sum(v) for v in values) * 1e6,
                 statistics.median(v[1] for v in values) * 1e6))
    print("million-line lists / example lists: median %.3f (rounds %s); of the workers alone "
          "%.3f" % (statistics.median(ratios), " ".join("%.3f" % x for x in ratios),
                    statistics.median(worker_ratios)))
    print("messages not accepted: %d" % wrong)
finally:
    for milter, _, _ in milters.values():
        milter.terminate()
    for milter, _, _ in milters.values():
        milter.wait(60)
sys.exit(1 if wrong else 0)
PY
