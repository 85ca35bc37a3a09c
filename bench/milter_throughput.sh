#!/usr/bin/env bash
# Throughput of vorlix-milter inside a real Postfix: CLIENTS parallel SMTP
# sessions (8), one message of 3 KB each, sent to a private Postfix on
# loopback through a listener without milter and through one listener per
# milter: vorlix-milter with its workers (MILTER_OPTIONS, default one per
# CPU) and with a filter process per message (--workers 0), each on a unix
# socket and on a TCP socket on 127.0.0.1 (the bundled example settings and
# lists), and through bench/null_milter on a unix socket, a libmilter
# milter that asks for the same steps, looks at nothing and accepts every
# message: the floor of any milter behind this mail server. All in one
# run: the listeners are warmed up, then take turns for
# ROUNDS rounds (5), the order reversed every other round. The load comes
# from bench/smtp_load (built with -DVORLIX_BENCHMARKS=ON, else compiled
# here), which also gives the sessions' times; LOAD=smtp-source takes
# Postfix's own smtp-source instead, LOAD=python a Python client (both
# pass fewer messages a second). Prints the median messages per second of
# the rounds for each listener (the plain one is the bound of the load
# generator and the mail server, and the rate that a milter's share is
# of), the median session time, and each milter's share of the plain
# throughput per round. Needs root and Postfix. Environment: CLIENTS (8),
# ROUNDS (5), MILTER_OPTIONS, LOAD, DELIVERY.
#
# DELIVERY=discard (the default) makes the instance's qmgr hand every
# message to discard(8) instead of writing it to a maildir: the SMTP
# session (smtpd, cleanup, the milter) is what is measured, not the
# delivery agent's disk writes, which otherwise fall behind at these rates
# and take CPU from the sessions. DELIVERY=virtual delivers to maildirs.
# In either case in_flow_delay is 0: by default cleanup(8) holds a new
# message up to a second whenever the queue manager is behind, which
# left one session in a few hundred a second longer with 32 clients and
# made a round's rate depend on how many it met.
# Usage: bench/milter_throughput.sh [BUILD_DIR] [MESSAGES_PER_CLIENT]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
per_client=${2:-100}
# shellcheck source=../tests/e2e/postfix_instance.sh
source "$root/tests/e2e/postfix_instance.sh"
pf_private_namespace "$@"
pf_available || { echo "needs root, python3, a mount namespace and Postfix (/usr/sbin/postfix)"; exit 1; }
pf_begin
W=$PF_WORK

cp "$build/vorlix" "$build/vorlix-milter" "$root/examples/vorlix.ini" "$root/examples/adress" \
    "$root/examples/from_name" "$root/examples/subject" "$root/examples/body" "$W/bin/"
chmod -R a+rX "$W/bin"
chown "$PF_USER:" "$W/bin/vorlix.ini"
mkdir -p "$W/state"
chown "$PF_USER:" "$W/state"
# bench/smtp_load and bench/null_milter: built with -DVORLIX_BENCHMARKS=ON, else compiled here.
load_program=$build/bench/smtp_load
if [[ ${LOAD:-smtp_load} == smtp_load && ! -x $load_program ]]; then
    load_program=$W/bin/smtp_load
    g++ -std=c++20 -O2 -pthread -o "$load_program" "$root/bench/smtp_load.cc"
fi
null_milter=$build/bench/null_milter
if [[ ! -x $null_milter ]]; then
    null_milter=$W/bin/null_milter
    g++ -std=c++20 -O2 -pthread -o "$null_milter" "$root/bench/null_milter.cc" -lmilter
fi
# name, socket kind, options: one milter each, with a listener of its own;
# "null" is bench/null_milter on a unix socket.
milters=("null milter, unix|null|" "workers, unix|unix|${MILTER_OPTIONS:-}"
         "workers, TCP|tcp|${MILTER_OPTIONS:-}" "process, unix|unix|--workers 0"
         "process, TCP|tcp|--workers 0")
read -r -a ports < <(free_ports $((1 + 2 * ${#milters[@]})))
PN=${ports[0]}
smtpd='inet  n       -       n       -       -       smtpd'
master="127.0.0.1:$PN $smtpd"
listeners="no milter=$PN"
n=0
for row in "${milters[@]}"; do
    IFS='|' read -r name kind options <<<"$row"
    port=${ports[$((1 + 2 * n))]}
    milter_port=${ports[$((2 + 2 * n))]}
    if [[ $kind == tcp ]]; then
        socket=inet:$milter_port@127.0.0.1
        seen_by_postfix=inet:127.0.0.1:$milter_port
    elif [[ $kind == null ]]; then
        # A directory of its own, where it can make its socket without root.
        install -d -o "$PF_USER" -g postfix -m 0750 "$W/null$n"
        socket=unix:$W/null$n/milter.sock
        seen_by_postfix=$socket
    else
        socket=unix:$W/milter$n.sock
        seen_by_postfix=$socket
    fi
    if [[ $kind == null ]]; then
        # Reached by the mail server's group, as vorlix-milter's socket is.
        (umask 0007 && exec setpriv --reuid "$PF_USER" --regid postfix --clear-groups \
            "$null_milter" "$socket") 2>"$W/milter$n.log" &
    else
        # shellcheck disable=SC2086
        "$W/bin/vorlix-milter" -f -p "$socket" -d "$W/state" --skip-networks "" $options \
            --user "$PF_USER:postfix" 2>"$W/milter$n.log" &
    fi
    pf_on_exit "kill $! 2>/dev/null; wait $! 2>/dev/null"
    for _ in $(seq 1 100); do grep -q started "$W/milter$n.log" && break; sleep 0.05; done
    # A milter that is not there would be a listener without one: Postfix accepts unfiltered.
    grep -q started "$W/milter$n.log" || { echo "$name did not start:"; cat "$W/milter$n.log"; exit 1; }
    master+="
127.0.0.1:$port $smtpd
  -o smtpd_milters=$seen_by_postfix"
    listeners+=";$name=$port"
    n=$((n + 1))
done
pf_start "$master"
postconf -c "$PF_CONF" -e "in_flow_delay = 0"
[[ ${DELIVERY:-discard} == discard ]] && postconf -c "$PF_CONF" -e "virtual_transport = discard:"
pf_reload
for port in $(tr ';' '\n' <<<"$listeners" | cut -d= -f2); do pf_wait_port "$port"; done

W=$W LISTENERS=$listeners PER=$per_client CLIENTS=${CLIENTS:-8} ROUNDS=${ROUNDS:-5} \
    LOAD=${LOAD:-smtp_load} LOAD_PROGRAM=$load_program DELIVERY=${DELIVERY:-discard} python3 - <<'PY'
import concurrent.futures, os, smtplib, statistics, subprocess, time

W, PER, LOAD = os.environ["W"], int(os.environ["PER"]), os.environ["LOAD"]
CLIENTS, ROUNDS = int(os.environ["CLIENTS"]), int(os.environ["ROUNDS"])
SIZE = 3000
BODY = ("Hello Bob,\r\nthe minutes of Tuesday's meeting are attached below; please send\r\n"
        "your corrections before Friday so that we can close the item.\r\n") * 20

def queue_empty():
    return not any(files for q in ("maildrop", "incoming", "active", "deferred", "hold")
                   for _, _, files in os.walk(os.path.join(W, "spool", q)))

def session(port, n):
    msg = (f"From: Alice <alice@example.org>\r\nTo: <bob@example.test>\r\n"
           f"Subject: minutes of the meeting {n}\r\nMessage-ID: <{n}.{port}@example.org>\r\n"
           f"\r\n{BODY}")
    with smtplib.SMTP("127.0.0.1", port, local_hostname="client.example.org") as s:
        s.sendmail("alice@example.org", ["bob@example.test"], msg)

def run(port):
    """CLIENTS * PER messages, one a session, CLIENTS at a time; the messages a second."""
    while not queue_empty():
        time.sleep(0.1)
    start = time.monotonic()
    if LOAD == "smtp_load":
        out = subprocess.run([os.environ["LOAD_PROGRAM"], "-s", str(CLIENTS), "-m", str(CLIENTS * PER),
                              "-l", str(SIZE), "127.0.0.1:%d" % port],
                             check=True, capture_output=True, text=True).stdout
        got = dict(item.split("=") for item in out.split())
        session_ms.setdefault(port, []).append(float(got["session_median_ms"]))
        return float(got["rate"])
    if LOAD == "python":
        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
            list(pool.map(lambda n: session(port, n), range(CLIENTS * PER)))
    else:
        subprocess.run(["/usr/sbin/smtp-source", "-s", str(CLIENTS), "-m", str(CLIENTS * PER),
                        "-l", str(SIZE), "-M", "client.example.org", "-f", "alice@example.org",
                        "-t", "bob@example.test", "127.0.0.1:%d" % port], check=True)
    return CLIENTS * PER / (time.monotonic() - start)

session_ms = {}
load_at_start = os.getloadavg()[0]
ports = {name: int(port) for name, port in
         (item.split("=") for item in os.environ["LISTENERS"].split(";"))}
for port in ports.values():
    run(port)  # warm-up: daemons started, caches filled, on every listener
# The listeners take turns, the order reversed every other round, so that a
# load spike of the machine falls on all alike; the figures are the medians
# of the rounds.
rates = {name: [] for name in ports}
ratios = {name: [] for name in ports if name != "no milter"}
for r in range(ROUNDS):
    order = list(ports) if r % 2 == 0 else list(reversed(ports))
    got = {}
    for name in order:
        got[name] = run(ports[name])
        rates[name].append(got[name])
    for name in ratios:
        ratios[name].append(got[name] / got["no milter"])
print(f"{CLIENTS} clients, {CLIENTS * PER} messages of about {SIZE} bytes a round, "
      f"one a session, {ROUNDS} rounds, load from {LOAD}, delivery: {os.environ['DELIVERY']}, "
      f"the machine's load average {load_at_start:.1f} at the start, "
      f"{os.getloadavg()[0]:.1f} at the end")
for name in ports:
    line = f"{name:16}{statistics.median(rates[name]):10.0f} messages/s (median)"
    if ports[name] in session_ms:
        line += f", session {statistics.median(session_ms[ports[name]][1:]):.2f} ms (median)"
    print(line)
for name, shares in ratios.items():
    print(f"share, {name}: " + " ".join(f"{x * 100:.0f}%" for x in shares) +
          f"; median {statistics.median(shares) * 100:.1f}% of the plain rate")
PY
