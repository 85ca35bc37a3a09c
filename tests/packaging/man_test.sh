#!/usr/bin/env bash
# Checks every manual page with mandoc's lint (warnings and worse fail),
# and that vorlix.ini(5) gives every line of the filter's default settings
# text, key and default value, as the filter writes it.
set -euo pipefail

man="${1:?usage: man_test.sh MAN_DIR VORLIX_EXECUTABLE}"
filter="${2:?usage: man_test.sh MAN_DIR VORLIX_EXECUTABLE}"

if ! command -v mandoc >/dev/null 2>&1; then
    echo "SKIP: mandoc is not installed"
    exit 77
fi

status=0
for page in "${man}"/*.[1-9]; do
    if ! mandoc -Tlint -W warning "${page}"; then
        echo "FAIL: ${page##*/}: mandoc reports the lines above"
        status=1
    fi
done

# The filter alone in a directory writes its default settings there.
sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vorlix-man-XXXXXX")"
trap 'rm -rf "${sandbox}"' EXIT
cp "${filter}" "${sandbox}/vorlix"
(cd "${sandbox}" && ./vorlix missing-message >/dev/null) || true
while IFS='=' read -r key value; do
    value="${value%$'\r'}"
    if [[ -n "${value}" ]]; then want=".It Cm ${key} Ns = Ns ${value}"; else want=".It Cm ${key} Ns ="; fi
    if ! grep -qxF -- "${want}" "${man}/vorlix.ini.5"; then
        echo "FAIL: vorlix.ini.5 lacks the key line '${want}'"
        status=1
    fi
done <"${sandbox}/vorlix.ini"
if [[ "$(wc -l <"${sandbox}/vorlix.ini")" -lt 48 ]]; then
    echo "FAIL: the filter wrote no default settings text"
    status=1
fi

if ((status == 0)); then echo "every manual page is clean; vorlix.ini(5) has every key"; fi
exit "${status}"
