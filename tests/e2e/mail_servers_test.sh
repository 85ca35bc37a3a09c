#!/usr/bin/env bash
# End to end: vorlix-milter and vorlix-pipe behind a real Postfix on
# loopback, and vorlix-bans closing the bombing loop. One private Postfix
# instance serves every case; each listener below is one way in:
#   milter      127.0.0.1 and ::1 -> vorlix-milter (state-milter), with the
#               cidr table of vorlix-bans in smtpd_client_restrictions
#   pipe        127.0.0.1 and ::1 -> content_filter vorlix-pipe (state-pipe)
#   slow-milter / slow-pipe -> the filter replaced by one that sleeps (with
#               workers: the slow milter's workers are stopped instead)
#   load        vorlix-milter with a filter whose Bombing_Amount is 63
#   six         ::1 only -> vorlix-milter with a filter of the default
#               Bombing_Amount 5 (state-six), with the cidr table of its
#               own vorlix-bans: an IPv6 client's /64 banned and refused
# Every milter runs with --workers WORKERS (0: a filter process per message).
# Usage: mail_servers_test.sh BUILD_DIR [WORKERS]. Needs root; exit 77 (skipped) when
# Postfix is not installed or the loopback interface has no ::1.
set -euo pipefail

build=$(cd "${1:?usage: mail_servers_test.sh BUILD_DIR [WORKERS]}" && pwd)
workers=${2:-0}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=postfix_instance.sh
source "$here/postfix_instance.sh"
pf_private_namespace "$@"

if ! pf_available; then
    echo "SKIP: Postfix (/usr/sbin/postfix), python3, root or a mount namespace is missing;" \
        ".ci/run installs Postfix"
    exit 77
fi
if ! pf_ipv6_loopback; then
    echo "SKIP: the loopback interface has no ::1 (ip -6 addr show lo); the cases from ::1 need it"
    exit 77
fi
pf_begin
W=$PF_WORK

# --- the filter's files ------------------------------------------------------
for p in vorlix vorlix-milter vorlix-pipe vorlix-bans; do cp "$build/$p" "$W/bin/"; done
printf '#!/bin/sh\nexec sleep 30\n' >"$W/bin/sleepy"
chmod 0755 "$W/bin/sleepy"
settings() {
    printf '%s\r\n' Log=1 Log_errors=1 From_name=0 From_address=0 Subject=1 Body_Scan=1 \
        Body_Scan_Size=4 Mailbombing=1 "Bombing_Amount=$1" Bombing_time=1 Bann_Time=1 \
        Trigger_Value=99 Empty_Subject=20 Minimum_subject_size=3 Empty_body=0 \
        Minimum_body_size=0 content_type=1 content_transfer_encoding=1 Stop=1 log_all_recipients=1 check_relations=1 remove_list_lines=1
}
settings 3 >"$W/bin/vorlix.ini"
printf '150:*VIAGRA-SUBJECT\r\n' >"$W/bin/subject"
printf '150:*jackpot-body-word\r\n' >"$W/bin/body"
# carol lets friend@example.org through unfiltered; dave takes mail from nobody.
printf '[carol@example.test]\r\n+friend@example.org\r\n[dave@example.test NO]\r\n[end]\r\n' >"$W/bin/relation"
mkdir -p "$W/bin-load"
cp "$W/bin/vorlix" "$W/bin/subject" "$W/bin/body" "$W/bin/relation" "$W/bin-load/"
settings 63 >"$W/bin-load/vorlix.ini"
mkdir -p "$W/bin-six"
cp "$W/bin/vorlix" "$W/bin/subject" "$W/bin/body" "$W/bin/relation" "$W/bin-six/"
settings 5 >"$W/bin-six/vorlix.ini"
chmod -R a+rX "$W/bin" "$W/bin-load" "$W/bin-six"
# the filter may fill an empty one
chown "$PF_USER:" "$W/bin/vorlix.ini" "$W/bin-load/vorlix.ini" "$W/bin-six/vorlix.ini"
for s in milter pipe slow slowpipe load six; do
    mkdir -p "$W/state-$s"
    chown "$PF_USER:" "$W/state-$s"
done
# the tables exist before Postfix reads them
"$W/bin/vorlix-bans" -d "$W/state-milter" -t "$W/bans"
"$W/bin/vorlix-bans" -d "$W/state-six" -t "$W/bans-six" --filter "$W/bin-six/vorlix"

# --- milters and Postfix -----------------------------------------------------
read -r PA PB PC PD PE PF M1 M2 M3 M4 < <(free_ports 10)
milter_pids=()
start_milter() {  # PORT STATE LOG [options]
    local port=$1 state=$2 log=$3
    shift 3
    "$W/bin/vorlix-milter" -f -p "inet:$port@127.0.0.1" -d "$W/state-$state" --skip-networks '' \
        --user "$PF_USER" --workers "$workers" "$@" 2>"$W/$log" &
    milter_pids+=($!)
}
start_milter "$M1" milter milter.log
if ((workers == 0)); then
    start_milter "$M2" slow slow-milter.log --filter "$W/bin/sleepy" --timeout 1s
else
    start_milter "$M2" slow slow-milter.log --timeout 1s
fi
slow_milter_pid=${milter_pids[-1]}
start_milter "$M3" load load-milter.log --filter "$W/bin-load/vorlix"
start_milter "$M4" six six-milter.log --filter "$W/bin-six/vorlix"
pf_on_exit 'kill "${milter_pids[@]}" 2>/dev/null; wait "${milter_pids[@]}" 2>/dev/null'
for port in "$M1" "$M2" "$M3" "$M4"; do pf_wait_port "$port"; done

smtpd='inet  n       -       n       -       -       smtpd'
pipe_argv='-i ${queue_id} -a ${client_address} -n ${client_hostname} -h ${client_helo} -f ${sender} -- ${recipient}'
pf_start "127.0.0.1:$PA $smtpd
  -o smtpd_milters=inet:127.0.0.1:$M1
  -o { smtpd_client_restrictions = check_client_access cidr:$W/bans/client_access.cidr }
[::1]:$PA $smtpd
  -o smtpd_milters=inet:127.0.0.1:$M1
127.0.0.1:$PB $smtpd
  -o content_filter=vorlix:dummy
[::1]:$PB $smtpd
  -o content_filter=vorlix:dummy
127.0.0.1:$PC $smtpd
  -o smtpd_milters=inet:127.0.0.1:$M2
127.0.0.1:$PD $smtpd
  -o content_filter=vorlixslow:dummy
127.0.0.1:$PE $smtpd
  -o smtpd_milters=inet:127.0.0.1:$M3
[::1]:$PF $smtpd
  -o smtpd_milters=inet:127.0.0.1:$M4
  -o { smtpd_client_restrictions = check_client_access cidr:$W/bans-six/client_access.cidr }
vorlix    unix  -       n       n       -       10      pipe
  flags=q user=$PF_USER null_sender=
  argv=$W/bin/vorlix-pipe -d $W/state-pipe --log stderr $pipe_argv
vorlixslow unix -       n       n       -       10      pipe
  flags=q user=$PF_USER null_sender=
  argv=$W/bin/vorlix-pipe -d $W/state-slowpipe --filter $W/bin/sleepy --timeout 1s $pipe_argv"
for port in "$PA" "$PB" "$PC" "$PD" "$PE"; do pf_wait_port "$port"; done
pf_wait_port "$PF" ::1

# --- the cases ---------------------------------------------------------------
set +e
W=$W PA=$PA PB=$PB PC=$PC PD=$PD PE=$PE PF=$PF PF_CONF=$PF_CONF WORKERS=$workers \
    SLOW_MILTER=$slow_milter_pid python3 "$here/mail_cases.py"
rc=$?
set -e
if ((rc != 0)); then
    echo "---- milter log"; tail -n 30 "$W/milter.log"
    echo "---- mail log"; grep -E 'status=|warning|fatal|error|reject' "$W/log/maillog" | tail -n 30
fi
exit $rc
