#!/usr/bin/env bash
# Throughput of vorlix-milter inside a real Postfix: 8 parallel SMTP
# clients send the same messages to a private Postfix on loopback, once
# through a listener without milter and once through one with
# vorlix-milter (the bundled example settings and lists), in one run.
# Prints messages per second and the median and 95th-percentile time of
# one SMTP session (connect to QUIT) for each. Needs root and Postfix.
# Usage: bench/milter_throughput.sh [BUILD_DIR] [MESSAGES_PER_CLIENT]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
per_client=${2:-100}
# shellcheck source=../tests/e2e/postfix_instance.sh
source "$root/tests/e2e/postfix_instance.sh"
pf_available || { echo "needs root, python3 and Postfix (/usr/sbin/postfix)"; exit 1; }
pf_begin
W=$PF_WORK

cp "$build/vorlix" "$build/vorlix-milter" "$root/examples/vorlix.ini" "$root/examples/adress" \
    "$root/examples/from_name" "$root/examples/subject" "$root/examples/body" "$W/bin/"
chmod -R a+rX "$W/bin"
chown "$PF_USER:" "$W/bin/vorlix.ini"
mkdir -p "$W/state"
chown "$PF_USER:" "$W/state"
read -r PN PM < <(free_ports 2)
socket=${MILTER_SOCKET:-unix:$W/milter.sock}
"$W/bin/vorlix-milter" -f -p "$socket" -d "$W/state" --skip-networks "" ${MILTER_OPTIONS:-} \
    --user "$PF_USER:postfix" 2>"$W/milter.log" &
milter_pid=$!
pf_on_exit "kill $milter_pid 2>/dev/null; wait $milter_pid 2>/dev/null"
for _ in $(seq 1 100); do grep -q started "$W/milter.log" && break; sleep 0.05; done
smtpd='inet  n       -       n       -       -       smtpd'
pf_start "127.0.0.1:$PN $smtpd
127.0.0.1:$PM $smtpd
  -o smtpd_milters=${socket/#inet:*@/inet:127.0.0.1:}"
pf_wait_port "$PN"
pf_wait_port "$PM"

W=$W PN=$PN PM=$PM PER=$per_client CLIENTS=${CLIENTS:-8} python3 - <<'PY'
import concurrent.futures, os, smtplib, statistics, time

W, PER = os.environ["W"], int(os.environ["PER"])
CLIENTS = int(os.environ.get("CLIENTS", "8"))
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
        times = sorted(pool.map(lambda n: session(port, n), range(CLIENTS * PER)))
    wall = time.monotonic() - start
    return len(times) / wall, statistics.median(times), times[int(len(times) * 0.95)]

run(int(os.environ["PN"]))  # warm-up: daemons started, caches filled
plain = run(int(os.environ["PN"]))
milter = run(int(os.environ["PM"]))
print(f"{CLIENTS} clients x {PER} messages each, {len(BODY) + 150} bytes per message")
print(f"{'':14}{'messages/s':>12}{'median ms':>12}{'p95 ms':>10}")
for name, (rate, median, p95) in (("no milter", plain), ("vorlix-milter", milter)):
    print(f"{name:14}{rate:12.1f}{median * 1000:12.1f}{p95 * 1000:10.1f}")
print(f"throughput with the milter: {milter[0] / plain[0] * 100:.1f}% of the plain one")
PY
