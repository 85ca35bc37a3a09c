#!/usr/bin/env bash
# Runs the install rules of the build tree into a fresh prefix, as
# "cmake --install" does on a live system (no DESTDIR), and checks the
# layout: the program directory with its symlinks into etc/vorlix, the
# symlinks in sbin, the pages, the state directory; that the installed
# filter reads the installed settings and lists; and that a second install
# keeps a settings file that the administrator has changed.
set -euo pipefail

build="${1:?usage: install_test.sh BUILD_DIR EXAMPLES_DIR}"
examples="${2:?usage: install_test.sh BUILD_DIR EXAMPLES_DIR}"

fail() {
    echo "FAIL: $*"
    exit 1
}

root="$(mktemp -d "${TMPDIR:-/tmp}/vorlix-install-XXXXXX")"
trap 'rm -rf "${root}"' EXIT
prefix="${root}/opt"
install_once() {
    cmake -DCMAKE_INSTALL_PREFIX="${prefix}" -DVORLIX_STATE_DIR="${root}/state" \
        -P "${build}/cmake_install.cmake" >"${root}/install.log" 2>&1 ||
        { cat "${root}/install.log"; fail "the install"; }
}
install_once

[[ -x "${prefix}/lib/vorlix/vorlix" && ! -L "${prefix}/lib/vorlix/vorlix" ]] || fail "lib/vorlix/vorlix"
for name in vorlix.ini adress from_name subject body relation; do
    [[ "$(readlink "${prefix}/lib/vorlix/${name}")" == "${prefix}/etc/vorlix/${name}" ]] ||
        fail "lib/vorlix/${name} is not a symlink to etc/vorlix/${name}"
    [[ -f "${prefix}/etc/vorlix/${name}" ]] || fail "etc/vorlix/${name}"
done
for link in "${prefix}"/sbin/*; do
    [[ "$(readlink "${link}")" == "../lib/vorlix/${link##*/}" ]] || fail "${link#"${root}"/}"
    [[ -x "${prefix}/lib/vorlix/${link##*/}" ]] || fail "${link#"${root}"/} points nowhere"
done
[[ -L "${prefix}/sbin/vorlix" ]] || fail "sbin/vorlix"
# One version for every program.
version="$("${prefix}/sbin/vorlix" --version)"
version="${version#vorlix }"
for link in "${prefix}"/sbin/*; do
    [[ "$("${link}" --version)" == "${link##*/} ${version}" ]] || fail "${link##*/} --version"
done
for page in man8/vorlix.8 man5/vorlix.ini.5 man5/vorlix-lists.5; do
    [[ -f "${prefix}/share/man/${page}.gz" ]] || fail "share/man/${page}.gz"
done
[[ -d "${root}/state" ]] || fail "the state directory"
if [[ -e "${prefix}/sbin/vorlix-milter" ]]; then
    grep -qxF "ExecStart=${prefix}/sbin/vorlix-milter --foreground --state-dir ${root}/state" \
        "${prefix}/lib/systemd/system/vorlix-milter.service" || fail "the milter's unit"
fi
"${prefix}/sbin/vorlix" --help | grep -qxF "  ${prefix}/lib/vorlix/" || fail "the program directory"

# The installed filter, called through sbin, reads etc/vorlix.
queue="${root}/queue"
mkdir "${queue}"
cp "${examples}"/*.names "${examples}"/*.eml "${queue}/"
codes=""
for message in ham spam; do
    code=0
    (cd "${queue}" && "${prefix}/sbin/vorlix" "${message}.names" "${message}.eml") || code=$?
    codes+="${code} "
done
[[ "${codes}" == "0 3 " ]] || fail "exit codes ${codes}for ham and spam"
grep -q 'SScore' "${queue}/vorlix.log" || fail "the subject list of etc/vorlix was not read"

# A second install keeps what the administrator changed.
printf 'Trigger_Value=5\r\n' >>"${prefix}/etc/vorlix/vorlix.ini"
cp "${prefix}/etc/vorlix/vorlix.ini" "${root}/changed.ini"
install_once
cmp -s "${prefix}/etc/vorlix/vorlix.ini" "${root}/changed.ini" || fail "a reinstall replaced vorlix.ini"
grep -q 'Keeping: .*/etc/vorlix/vorlix.ini' "${root}/install.log" || fail "no Keeping line"

echo "the install lays out the program directory, the settings and the pages"
