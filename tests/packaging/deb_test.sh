#!/usr/bin/env bash
# Builds the Debian package from the build tree, checks it with lintian,
# installs it with dpkg, runs the installed filter on the bundled example
# as the vorlix user, starts the installed milter on its default socket (in
# Postfix's queue directory, when Postfix is installed), purges the package
# while the milter and another process of the vorlix user run, and checks
# that the milter was stopped and nothing of the package is left: no file,
# no directory, no user. Needs root; it refuses to touch a machine that
# already has vorlix installed or files at its places.
set -euo pipefail

build="${1:?usage: deb_test.sh BUILD_DIR EXAMPLES_DIR}"
examples="${2:?usage: deb_test.sh BUILD_DIR EXAMPLES_DIR}"

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*"
    exit 1
}

[[ "$(id -u)" == 0 ]] || skip "installing a package needs root"
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps lintian runuser; do
    command -v "${tool}" >/dev/null 2>&1 || skip "${tool} is not installed"
done
if dpkg-query -W -f='${Status}' vorlix 2>/dev/null | grep -q installed; then
    skip "a vorlix package is installed on this machine; it is left alone"
fi
for place in /etc/vorlix /usr/lib/vorlix /var/lib/vorlix /var/spool/postfix/vorlix; do
    [[ ! -e "${place}" ]] || skip "${place} exists outside a package; it is left alone"
done
user_before="$(getent passwd vorlix || true)"
group_before="$(getent group vorlix || true)"

work="$(mktemp -d "${TMPDIR:-/tmp}/vorlix-deb-XXXXXX")"
chmod 0755 "${work}"  # the vorlix user works in a directory below it
installed=0
pids=()
cleanup() {
    if ((installed)); then dpkg --purge vorlix >/dev/null 2>&1 || true; fi
    for pid in "${pids[@]}"; do kill "${pid}" 2>/dev/null || true; done
    rm -rf "${work}"
}
trap cleanup EXIT

# dpkg takes a lock of its own; another installation may hold it for a while.
dpkg_waiting() {
    local output
    for _ in $(seq 90); do
        if output="$(dpkg "$@" 2>&1)"; then return 0; fi
        grep -qi 'lock' <<<"${output}" || {
            echo "${output}"
            return 1
        }
        sleep 2
    done
    echo "${output}"
    return 1
}

echo "== cpack"
cpack -G DEB --config "${build}/CPackConfig.cmake" -B "${work}/package" >"${work}/cpack.log" 2>&1 ||
    { cat "${work}/cpack.log"; fail "cpack"; }
debs=("${work}"/package/vorlix_*.deb)
deb="${debs[0]}"
[[ -f "${deb}" ]] || fail "no package built"

echo "== lintian"
lintian_status=0
lintian --fail-on error "${deb}" >"${work}/lintian.log" 2>&1 || lintian_status=$?
grep -v 'root privileges' "${work}/lintian.log" || true
((lintian_status == 0)) || fail "lintian reports errors"

# Every path of the package, and whether it was there before.
mapfile -t paths < <(dpkg-deb -c "${deb}" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$')
declare -A existed
for path in "${paths[@]}"; do
    if [[ -e "${path}" || -L "${path}" ]]; then existed["${path}"]=1; fi
done

echo "== dpkg -i"
installed=1
dpkg_waiting -i "${deb}" || fail "dpkg -i"

version="$(dpkg-query -W -f='${Version}' vorlix)"
[[ "$(/usr/sbin/vorlix --version)" == "vorlix ${version}" ]] || fail "--version is not ${version}"
[[ "$(readlink -f /usr/sbin/vorlix)" == /usr/lib/vorlix/vorlix ]] || fail "/usr/sbin/vorlix"
/usr/sbin/vorlix --help | grep -qx '  /usr/lib/vorlix/' || fail "the program directory is not /usr/lib/vorlix/"
[[ "$(stat -c %U:%G /var/lib/vorlix)" == vorlix:vorlix ]] || fail "/var/lib/vorlix is not the vorlix user's"
for name in vorlix.ini adress from_name subject body; do
    cmp -s "/etc/vorlix/${name}" "${examples}/${name}" || fail "/etc/vorlix/${name} is not the example"
done

echo "== the installed filter on the example, as the vorlix user"
queue="${work}/queue"
mkdir "${queue}"
cp "${examples}"/*.names "${examples}"/*.eml "${queue}/"
chown -R vorlix:vorlix "${queue}"
verdict() {  # directory, message; prints the exit code
    local code=0
    runuser -u vorlix -- sh -c 'cd "$1" && exec /usr/sbin/vorlix "$2.names" "$2.eml"' sh "$1" "$2" ||
        code=$?
    echo "${code}"
}
[[ "$(verdict "${queue}" ham)" == 0 ]] || fail "the ham message is not delivered"
[[ "$(verdict "${queue}" spam)" == 3 ]] || fail "the spam message is not refused"
[[ "$(grep -c 'Message rejected' "${queue}/vorlix.log")" == 1 ]] || fail "vorlix.log: one refusal"
[[ ! -e "${queue}/vorlix_error.log" ]] || { cat "${queue}/vorlix_error.log"; fail "errors logged"; }
! grep -q '^List-' "${queue}/ham.eml" || fail "the List- lines of the delivered ham stay"
cp "${examples}"/spam.names "${examples}"/spam.eml /var/lib/vorlix/
chown vorlix:vorlix /var/lib/vorlix/spam.*
[[ "$(verdict /var/lib/vorlix spam)" == 3 ]] || fail "a run in the state directory"
[[ -s /var/lib/vorlix/vorlix.log ]] || fail "no log in the state directory"
cmp -s /etc/vorlix/vorlix.ini "${examples}/vorlix.ini" || fail "the run changed /etc/vorlix/vorlix.ini"
# The programs beside the filter find it, and its settings, in its
# program directory. vorlix-bans runs as root, as it would beside the
# firewall, with its tables in a directory of root's own.
if [[ -x /usr/sbin/vorlix-bans ]]; then
    (cd /var/lib/vorlix && /usr/sbin/vorlix-bans -t "${work}/bans" -v) >"${work}/bans.log" 2>&1 ||
        { cat "${work}/bans.log"; fail "vorlix-bans"; }
    grep -q 'from /usr/lib/vorlix/vorlix.ini' "${work}/bans.log" ||
        { cat "${work}/bans.log"; fail "vorlix-bans does not read /usr/lib/vorlix/vorlix.ini"; }
fi
if [[ -x /usr/sbin/vorlix-check ]]; then
    check_status=0
    (cd /var/lib/vorlix && /usr/sbin/vorlix-check --user vorlix) >"${work}/check.log" 2>&1 ||
        check_status=$?
    ((check_status <= 1)) || { cat "${work}/check.log"; fail "vorlix-check finds errors"; }
    explained=0
    (cd "${queue}" && /usr/sbin/vorlix-check --explain spam.names spam.eml) >"${work}/explain.log" 2>&1 ||
        explained=$?
    ((explained == 3)) || { cat "${work}/explain.log"; fail "vorlix-check --explain gives ${explained}"; }
fi
if [[ -f /lib/systemd/system/vorlix-milter.service ]] && command -v systemd-analyze >/dev/null 2>&1; then
    systemd-analyze verify /lib/systemd/system/vorlix-milter.service ||
        fail "systemd-analyze rejects vorlix-milter.service"
fi
if command -v logrotate >/dev/null 2>&1; then
    logrotate -d /etc/logrotate.d/vorlix >"${work}/logrotate.log" 2>&1 ||
        { cat "${work}/logrotate.log"; fail "logrotate does not accept /etc/logrotate.d/vorlix"; }
fi

if [[ -x /usr/sbin/vorlix-milter ]]; then
    echo "== the installed milter on its default socket, as the vorlix user"
    socket_dir=/var/spool/postfix/vorlix
    options=()
    if [[ -d /var/spool/postfix ]] && getent group postfix >/dev/null; then
        [[ "$(stat -c %U:%G:%a "${socket_dir}")" == vorlix:postfix:2750 ]] ||
            fail "${socket_dir} is $(stat -c %U:%G:%a "${socket_dir}"), not vorlix:postfix:2750"
    else
        socket_dir="${work}/socket"
        install -d -o vorlix -g vorlix -m 0750 "${socket_dir}"
        options=(-p "unix:${socket_dir}/milter.sock")
    fi
    setpriv --reuid vorlix --regid vorlix --init-groups -- /usr/sbin/vorlix-milter -f \
        -d /var/lib/vorlix "${options[@]}" 2>"${work}/milter.log" &
    milter=$!
    pids+=("${milter}")
    for _ in $(seq 100); do grep -q started "${work}/milter.log" && break; sleep 0.05; done
    grep -q started "${work}/milter.log" || { cat "${work}/milter.log"; fail "the milter did not start"; }
    if [[ "${socket_dir}" == /var/spool/postfix/vorlix ]]; then
        [[ "$(stat -c %U:%G:%a "${socket_dir}/milter.sock")" == vorlix:postfix:660 ]] ||
            fail "the socket is $(stat -c %U:%G:%a "${socket_dir}/milter.sock")"
        # Postfix's user reaches it, another one does not.
        connect='import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])'
        runuser -u postfix -- python3 -c "${connect}" "${socket_dir}/milter.sock" ||
            fail "the postfix user cannot connect to the milter"
        ! runuser -u nobody -- python3 -c "${connect}" "${socket_dir}/milter.sock" 2>/dev/null ||
            fail "the user nobody can connect to the milter"
    fi
    # A process of the user that no stop of the milter ends.
    setpriv --reuid vorlix --regid vorlix --init-groups -- sleep 300 &
    pids+=($!)
fi

echo "== dpkg --purge"
dpkg_waiting --purge vorlix || fail "dpkg --purge"
installed=0
# A stopped milter is a zombie until this shell reaps it.
if [[ -n "${milter:-}" && -e "/proc/${milter}" ]] &&
    [[ "$(awk '{print $3}' "/proc/${milter}/stat")" != Z ]]; then
    fail "the milter runs on after the purge"
fi
[[ ! -e /var/spool/postfix/vorlix ]] || fail "/var/spool/postfix/vorlix is left behind"
for path in "${paths[@]}"; do
    if [[ -z "${existed[${path}]+set}" ]] && [[ -e "${path}" || -L "${path}" ]]; then
        fail "${path} is left behind"
    fi
done
[[ "$(getent passwd vorlix || true)" == "${user_before}" ]] || fail "the vorlix user is left behind"
[[ "$(getent group vorlix || true)" == "${group_before}" ]] || fail "the vorlix group is left behind"

echo "the package builds, passes lintian, installs, filters and purges cleanly"
