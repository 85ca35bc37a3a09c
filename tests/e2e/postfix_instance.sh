# A private Postfix on loopback for the end-to-end tests and the benchmark
# (sourced, not run). It lives in its own work directory with its own
# configuration, queue and maildirs (virtual(8) delivery), listens only on
# 127.0.0.1 and ::1, and never sends mail off the machine. Needs root.
#
#   pf_private_namespace "$@"  first thing: runs the caller again in a mount
#                            namespace of its own
#   pf_available             0 when postfix can be run here
#   pf_begin                 work dir, test user, default main.cf, EXIT trap
#   pf_start "MASTER LINES"  writes main.cf/master.cf with these services, starts
#   pf_reload                postfix reload, waits for the listeners again
#   free_ports N             prints N unused TCP ports on 127.0.0.1 and ::1
#   pf_wait_port PORT [HOST] waits until something listens there
#   pf_ipv6_loopback         0 when ::1 can be used
#
# The machine's own files are never changed. postdrop takes a private
# configuration directory from a caller that is not root (the pipe user
# re-injecting) only when the default main.cf lists it, and pipe(8) needs a
# user of its own: inside the namespace, copies of /etc/postfix, /etc/passwd
# and /etc/group are mounted over them, with that line and that user added;
# they go with the namespace. Runs on one machine do not meet: each has its
# own namespace, directory and ports. The EXIT trap stops the instance (and
# every process of its session) and deletes the work dir (kept with
# PF_KEEP=1).

PF_USER=vorlixtest
PF_MASTER_PID=
PF_CLEANUPS=()

pf_private_namespace() {
    [[ -n "${PF_NAMESPACE:-}" || "$(id -u)" != 0 ]] && return 0
    unshare --mount --propagation private true 2>/dev/null || return 0
    PF_NAMESPACE=1 exec unshare --mount --propagation private -- "$BASH" "$0" "$@"
}

pf_available() {
    [[ "$(id -u)" == 0 ]] && [[ -x /usr/sbin/postfix ]] && command -v python3 >/dev/null &&
        [[ -n "${PF_NAMESPACE:-}" ]] && [[ -d /etc/postfix ]]
}

pf_session_pids() {
    local f line a
    for f in /proc/[0-9]*/stat; do
        { read -r line <"$f"; } 2>/dev/null || continue
        read -r -a a <<<"${line##*) }"
        if [[ "${a[3]}" == "$1" && "${a[0]}" != Z ]]; then
            f=${f#/proc/}
            echo "${f%/stat}"
        fi
    done
}

pf_cleanup() {
    local rc=$? left
    set +e
    trap '' INT TERM
    local c
    for c in "${PF_CLEANUPS[@]}"; do eval "$c"; done
    if [[ -z "$PF_MASTER_PID" && -s "$PF_SPOOL/pid/master.pid" ]]; then
        PF_MASTER_PID=$(tr -dc 0-9 <"$PF_SPOOL/pid/master.pid")
    fi
    if [[ -n "$PF_MASTER_PID" ]]; then
        postfix -c "$PF_CONF" stop >/dev/null 2>&1
        for _ in $(seq 1 100); do
            left=$(pf_session_pids "$PF_MASTER_PID")
            [[ -z "$left" ]] && break
            sleep 0.1
        done
        [[ -n "$left" ]] && kill -9 $left 2>/dev/null
    fi
    # The mounts of the namespace go with its last process.
    if [[ "${PF_KEEP:-0}" == 1 ]]; then echo "kept $PF_WORK"; else rm -rf "$PF_WORK"; fi
    exit $rc
}

# Runs `command` from the EXIT trap, before the instance is stopped.
pf_on_exit() { PF_CLEANUPS+=("$1"); }

# Below the kernel's ephemeral range (32768 on), so that no outgoing
# connection takes a port between this choice and the listener's bind.
free_ports() {
    python3 - "$1" <<'PY'
import random, socket, sys
ports = []
while len(ports) < int(sys.argv[1]):
    port = random.randrange(20000, 32000)
    try:
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            with socket.socket(family) as s:
                s.bind((host, port))
    except OSError:
        continue
    if port not in ports:
        ports.append(port)
print(*ports)
PY
}

# A copy of the file or directory `$1`, changed by the command `$2` run in
# the copy's directory, mounted over it.
pf_mount_copy() {
    local copy
    copy="$PF_WORK/system/${1##*/}"
    cp -a "$1" "$copy"
    (cd "$PF_WORK/system" && eval "$2")
    mount --bind "$copy" "$1"
}

pf_begin() {
    PF_WORK=$(mktemp -d "${TMPDIR:-/tmp}/vorlix-postfix.XXXXXX")
    chmod 0755 "$PF_WORK"
    PF_CONF=$PF_WORK/etc PF_SPOOL=$PF_WORK/spool PF_DATA=$PF_WORK/data PF_VMAIL=$PF_WORK/vmail
    trap pf_cleanup EXIT
    trap 'exit 130' INT TERM
    mkdir -p "$PF_CONF" "$PF_SPOOL" "$PF_DATA" "$PF_VMAIL" "$PF_WORK/log" "$PF_WORK/bin" \
        "$PF_WORK/system"
    chmod 0755 "$PF_WORK/system"
    chown postfix "$PF_DATA"
    # The test user, in this namespace only: a free system uid and gid (or
    # the machine's user of that name, should it have one). The copies keep
    # what the machine's files change meanwhile out of the run.
    local id=990 add_user=: add_group=:
    if ! getent passwd "$PF_USER" >/dev/null; then
        while getent passwd "$id" >/dev/null || getent group "$id" >/dev/null; do ((id--)); done
        add_user="echo '$PF_USER:x:$id:$id:vorlix test:/nonexistent:/usr/sbin/nologin' >>passwd"
        add_group="echo '$PF_USER:x:$id:' >>group"
    fi
    pf_mount_copy /etc/passwd "$add_user"
    pf_mount_copy /etc/group "$add_group"
    chown "$PF_USER:" "$PF_VMAIL"
    if [[ -e /etc/postfix/main.cf ]]; then
        pf_mount_copy /etc/postfix \
            "printf '\\nalternate_config_directories = %s\\n' '$PF_CONF' >>postfix/main.cf"
    else
        pf_mount_copy /etc/postfix "printf 'compatibility_level = 3.6\\nalternate_config_directories = %s\\n' '$PF_CONF' >postfix/main.cf"
    fi
}

pf_start() {
    local services=$1 uid gid
    uid=$(id -u "$PF_USER") gid=$(id -g "$PF_USER")
    : >"$PF_CONF/vmailbox"
    for u in alice bob carol dave erin; do echo "$u@example.test $u/" >>"$PF_CONF/vmailbox"; done
    cat >"$PF_CONF/main.cf" <<CF
compatibility_level = 3.6
queue_directory = $PF_SPOOL
data_directory = $PF_DATA
mail_owner = postfix
setgid_group = postdrop
myhostname = mx.example.test
mydomain = example.test
myorigin = example.test
mydestination =
virtual_mailbox_domains = example.test
virtual_mailbox_base = $PF_VMAIL
virtual_mailbox_maps = texthash:$PF_CONF/vmailbox
virtual_uid_maps = static:$uid
virtual_gid_maps = static:$gid
alias_maps =
alias_database =
local_recipient_maps =
biff = no
append_dot_mydomain = no
inet_interfaces = loopback-only
inet_protocols = all
mynetworks = 127.0.0.0/8 [::1]/128
smtp_dns_support_level = disabled
smtp_host_lookup = native
lmtp_host_lookup = native
default_transport = error:5.7.1 outbound mail disabled in this test instance
relay_transport = error:5.7.1 outbound mail disabled in this test instance
local_transport = error:5.1.1 local delivery disabled in this test instance
vorlix_destination_recipient_limit = 1000
maillog_file = $PF_WORK/log/maillog
maillog_file_prefixes = $PF_WORK
queue_run_delay = 2s
minimal_backoff_time = 2s
maximal_backoff_time = 10s
delay_warning_time = 0
milter_protocol = 6
milter_default_action = accept
milter_connect_timeout = 10s
milter_content_timeout = 60s
CF
    cat >"$PF_CONF/master.cf" <<CF
$services
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
CF
    postfix -c "$PF_CONF" start >/dev/null 2>&1 || {
        echo "postfix did not start:"
        tail -n 20 "$PF_WORK/log/maillog"
        return 1
    }
    PF_MASTER_PID=$(tr -dc 0-9 <"$PF_SPOOL/pid/master.pid")
}

# Waits until something listens on HOST:PORT (HOST: 127.0.0.1 unless given).
pf_wait_port() {
    local host=${2:-127.0.0.1}
    # Up to 30 s: a loaded machine starts the sanitizer build's milters slowly.
    for _ in $(seq 1 600); do
        (exec 3<>"/dev/tcp/$host/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on $host:$1"
    return 1
}

# 0 when the loopback interface has ::1.
pf_ipv6_loopback() {
    python3 -c 'import socket; socket.socket(socket.AF_INET6).bind(("::1", 0))' 2>/dev/null
}

pf_reload() {
    postfix -c "$PF_CONF" reload >/dev/null 2>&1
}
