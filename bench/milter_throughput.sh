#!/usr/bin/env bash
# Throughput of vorlix-milter inside a real Postfix: 8 parallel SMTP
# clients send the same messages to a private Postfix on loopback, through
# a listener without milter, one with vorlix-milter on a unix socket and
# one with a second vorlix-milter on a TCP socket on 127.0.0.1 (the bundled
# example settings and lists), in one run: the listeners are warmed up,
# then take turns for ROUNDS rounds (5). Prints the median messages per
# second of the rounds, the median and 95th-percentile time of one SMTP
# session (connect to QUIT) for each, and each milter's share of the plain
# throughput per round. Needs root and Postfix. Environment: CLIENTS (8),
# ROUNDS (5), MILTER_OPTIONS.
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
read -r PN PM PT MT < <(free_ports 4)
for kind in unix tcp; do
    if [[ $kind == unix ]]; then socket=unix:$W/milter.sock; else socket=inet:$MT@127.0.0.1; fi
    "$W/bin/vorlix-milter" -f -p "$socket" -d "$W/state" --skip-networks "" ${MILTER_OPTIONS:-} \
        --user "$PF_USER:postfix" 2>"$W/milter-$kind.log" &
    pf_on_exit "kill $! 2>/dev/null; wait $! 2>/dev/null"
    for _ in $(seq 1 100); do grep -q started "$W/milter-$kind.log" && break; sleep 0.05; done
done
smtpd='inet  n       -       n       -       -       smtpd'
pf_start "127.0.0.1:$PN $smtpd
127.0.0.1:$PM $smtpd
  -o smtpd_milters=unix:$W/milter.sock
127.0.0.1:$PT $smtpd
  -o smtpd_milters=inet:127.0.0.1:$MT"
pf_wait_port "$PN"
pf_wait_port "$PM"
pf_wait_port "$PT"

W=$W PN=$PN PM=$PM PT=$PT PER=$per_client CLIENTS=${CLIENTS:-8} ROUNDS=${ROUNDS:-5} python3 - <<'PY'
import concurrent.futures, os, smtplib, statistics, time

W, PER = os.environ["W"], int(os.environ["PER"])
CLIENTS, ROUNDS = int(os.environ["CLIENTS"]), int(os.environ["ROUNDS"])
BODY = ("Hello Bob,\r\nthe minutes of Tuesday's meeting are attached below; please send\r\n"
        "your corrections before Friday so that we can close the item.\r\n") * 20

def queue_empty():
    return not any(files for q in ("maildrop", "incoming", "active", "deferred", "hold")
                   for _, _, files in os.walk(os.path.join(W, "spool", q)))

def session(port, n):
    msg = (f"From: Alice <alice@example.org>\r\nTo: <bob@example.test>\r\n"
           f"Subject: minutes of the meeting {n}\r\nMessage-ID: <{n}.{port}@example.org>\r\n"
           f"\r\n{BODY}")
    t = time.monotonic()
    with smtplib.SMTP("127.0.0.1", port, local_hostname="client.example.org") as s:
        s.sendmail("alice@example.org", ["bob@example.test"], msg)
    return time.monotonic() - t

def run(port):
    while not queue_empty():
        time.sleep(0.1)
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
        times = list(pool.map(lambda n: session(port, n), range(CLIENTS * PER)))
    return len(times) / (time.monotonic() - start), times

ports = {"no milter": int(os.environ["PN"]), "milter, unix": int(os.environ["PM"]),
         "milter, TCP": int(os.environ["PT"])}
for port in ports.values():
    run(port)  # warm-up: daemons started, caches filled, on both listeners
# The listeners take turns, the order reversed every other round, so that a
# load spike of the machine falls on all alike; the figures are the medians
# of the rounds.
rates = {name: [] for name in ports}
times = {name: [] for name in ports}
ratios = {name: [] for name in ports if name != "no milter"}
for r in range(ROUNDS):
    order = list(ports) if r % 2 == 0 else list(reversed(ports))
    got = {}
    for name in order:
        got[name], t = run(ports[name])
        rates[name].append(got[name])
        times[name] += t
    for name in ratios:
        ratios[name].append(got[name] / got["no milter"])
print(f"{CLIENTS} clients x {PER} messages each, {len(BODY) + 150} bytes per message, "
      f"{ROUNDS} rounds")
print(f"{'':14}{'messages/s':>12}{'median ms':>12}{'p95 ms':>10}")
for name in ports:
    t = sorted(times[name])
    print(f"{name:14}{statistics.median(rates[name]):12.1f}"
          f"{statistics.median(t) * 1000:12.1f}{t[int(len(t) * 0.95)] * 1000:10.1f}")
for name, shares in ratios.items():
    print(f"throughput, {name}, per round: " + " ".join(f"{x * 100:.0f}%" for x in shares) +
          f"; median {statistics.median(shares) * 100:.1f}% of the plain one")
PY
