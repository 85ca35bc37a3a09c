#!/usr/bin/env bash
# End to end: two mail servers that share one tracking server. Two private
# Postfix instances on loopback (hosts a and b), each with its own
# vorlix-milter, state directory and tables of vorlix-bans, and one private
# redis-server: a bomber who alternates between them is counted once over
# both, banned by the host whose refusal reaches Bombing_Amount, and
# refused at RCPT by both once vorlix-bans has run on each.
# Usage: shared_tracking_test.sh BUILD_DIR. Needs root; exit 77 (skipped)
# when Postfix or redis-server is not installed.
set -euo pipefail

build=$(cd "${1:?usage: shared_tracking_test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=postfix_instance.sh
source "$here/postfix_instance.sh"
pf_private_namespace "$@"

if ! pf_available || ! [[ -x /usr/bin/redis-server ]]; then
    echo "SKIP: Postfix (/usr/sbin/postfix), redis-server, python3, root or a mount namespace" \
        "is missing; .ci/run installs them"
    exit 77
fi
pf_begin
W=$PF_WORK
read -r PA PB MA MB RP < <(free_ports 5)

# --- the tracking server -----------------------------------------------------
mkdir -p "$W/redis"
redis-server --port "$RP" --bind 127.0.0.1 --save '' --appendonly no --dir "$W/redis" \
    --daemonize no --loglevel warning >"$W/redis/log" 2>&1 &
redis_pid=$!
pf_on_exit 'kill "$redis_pid" 2>/dev/null; wait "$redis_pid" 2>/dev/null'
pf_wait_port "$RP"

# --- each host's filter, milter and tables -----------------------------------
cp "$build/vorlix-milter" "$build/vorlix-bans" "$W/bin/"
milter_pids=()
pf_on_exit 'kill "${milter_pids[@]}" 2>/dev/null; wait "${milter_pids[@]}" 2>/dev/null'
for h in a b; do
    mkdir -p "$W/bin-$h" "$W/state-$h"
    cp "$build/vorlix" "$W/bin-$h/"
    printf '%s\r\n' Log=1 Log_errors=1 Subject=1 Body_Scan=1 Body_Scan_Size=4 Mailbombing=1 \
        Bombing_Amount=3 Bombing_time=1 Bann_Time=1 Trigger_Value=99 Empty_Subject=20 \
        Minimum_subject_size=3 Stop=1 "Tracking_Server=redis://127.0.0.1:$RP" \
        >"$W/bin-$h/vorlix.ini"
    printf '150:*VIAGRA-SUBJECT\r\n' >"$W/bin-$h/subject"
    chmod -R a+rX "$W/bin-$h"
    chown "$PF_USER:" "$W/state-$h"
    "$W/bin/vorlix-bans" -d "$W/state-$h" -t "$W/bans-$h" --filter "$W/bin-$h/vorlix"
done
"$W/bin/vorlix-milter" -f -p "inet:$MA@127.0.0.1" -d "$W/state-a" --filter "$W/bin-a/vorlix" \
    --skip-networks '' --user "$PF_USER" 2>"$W/milter-a.log" &
milter_pids+=($!)
"$W/bin/vorlix-milter" -f -p "inet:$MB@127.0.0.1" -d "$W/state-b" --filter "$W/bin-b/vorlix" \
    --skip-networks '' --user "$PF_USER" 2>"$W/milter-b.log" &
milter_pids+=($!)
pf_wait_port "$MA"
pf_wait_port "$MB"

# --- two Postfix instances ---------------------------------------------------
smtpd='inet  n       -       n       -       -       smtpd'
listener() {  # PORT MILTER_PORT HOST
    printf '127.0.0.1:%s %s\n  -o smtpd_milters=inet:127.0.0.1:%s\n' "$1" "$smtpd" "$2"
    printf '  -o { smtpd_client_restrictions = check_client_access cidr:%s/bans-%s/client_access.cidr }\n' \
        "$W" "$3"
}
pf_start "$(listener "$PA" "$MA" a)"
conf_a=$PF_CONF
# Host b: the same recipe under a directory of its own; stopped before a.
PF_CONF=$W/b/etc PF_SPOOL=$W/b/spool PF_DATA=$W/b/data PF_VMAIL=$W/b/vmail
mkdir -p "$PF_CONF" "$PF_SPOOL" "$PF_DATA" "$PF_VMAIL"
chown postfix "$PF_DATA"
chown "$PF_USER:" "$PF_VMAIL"
master_a=$PF_MASTER_PID
pf_start "$(listener "$PB" "$MB" b)"
conf_b=$PF_CONF master_b=$PF_MASTER_PID
pf_on_exit 'postfix -c "$conf_b" stop >/dev/null 2>&1
    for _ in $(seq 1 100); do [[ -z "$(pf_session_pids "$master_b")" ]] && break; sleep 0.1; done'
PF_CONF=$conf_a PF_SPOOL=$W/spool PF_DATA=$W/data PF_VMAIL=$W/vmail PF_MASTER_PID=$master_a
pf_wait_port "$PA"
pf_wait_port "$PB"

# --- the bomber --------------------------------------------------------------
set +e
W=$W PA=$PA PB=$PB CONF_A=$conf_a CONF_B=$conf_b python3 - <<'PY'
import os, smtplib, subprocess, sys, time

W = os.environ["W"]
PORTS = {"a": int(os.environ["PA"]), "b": int(os.environ["PB"])}
CONF = {"a": os.environ["CONF_A"], "b": os.environ["CONF_B"]}
failures = 0


def check(ok, what):
    global failures
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    failures += 0 if ok else 1


def send(host, subject):
    """'ok', or where and with which code the message was refused."""
    sender = "bomber@example.net"
    body = (f"From: <{sender}>\r\nTo: <alice@example.test>\r\nSubject: {subject}\r\n\r\n"
            "Hello,\r\nthis is a message long enough to be a body.\r\n")
    try:
        with smtplib.SMTP("127.0.0.1", PORTS[host], local_hostname="client.example.test",
                          timeout=20) as s:
            s.sendmail(sender, ["alice@example.test"], body)
        return "ok"
    except smtplib.SMTPDataError as e:
        return f"data {e.smtp_code}"
    except smtplib.SMTPRecipientsRefused as e:
        return f"rcpt {list(e.recipients.values())[0][0]}"


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def bans_of(host):
    return read(f"{W}/state-{host}/blacklist_temp").count(b"[127.0.0.1]\0")


# Bombing_Amount 3: the fourth refusal over both hosts bans, on host b.
for i, host in enumerate("abab"):
    check(send(host, f"VIAGRA-SUBJECT BOMB-{i}") == "data 550", f"refusal {i + 1} on host {host}")
check((bans_of("a"), bans_of("b")) == (0, 1), "host b alone banned [127.0.0.1], once")
check(not any(os.path.exists(f"{W}/state-{h}/tracking") for h in "ab"),
      "neither host has a tracking file of its own")
for host in "ab":
    r = subprocess.run([f"{W}/bin/vorlix-bans", "-d", f"{W}/state-{host}", "-t", f"{W}/bans-{host}",
                        "--filter", f"{W}/bin-{host}/vorlix"], capture_output=True, text=True)
    check(r.returncode == 0, f"vorlix-bans on host {host} ({r.stderr.strip()})")
    check(b"\n127.0.0.1 REJECT " in read(f"{W}/bans-{host}/client_access.cidr"),
          f"127.0.0.1 in the cidr table of host {host}")
    subprocess.run(["postfix", "-c", CONF[host], "reload"], capture_output=True)
for host in "ab":
    deadline, result = time.time() + 30, ""
    while time.time() < deadline:
        result = send(host, "AFTER-BAN hello")
        if result.startswith("rcpt"):
            break
        time.sleep(0.2)
    check(result == "rcpt 554", f"host {host} refuses the bomber at RCPT ({result})")
print(f"RESULT: {'PASS' if failures == 0 else 'FAIL'} ({failures} failed checks)")
sys.exit(1 if failures else 0)
PY
rc=$?
set -e
if ((rc != 0)); then
    for h in a b; do echo "---- milter $h"; tail -n 20 "$W/milter-$h.log"; done
    echo "---- mail log"; grep -E 'status=|warning|fatal|error|reject' "$W/log/maillog" | tail -n 30
fi
exit $rc
