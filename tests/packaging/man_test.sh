#!/usr/bin/env bash
# Checks every manual page with mandoc's lint (warnings and worse fail),
# that vorlix.ini(5) gives every line of the filter's default settings
# text, key and default value, as the filter writes it, and that the page
# of each program built beside the filter describes every option of its
# --help, and that the systemd unit shown in the README is the packaged one.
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

# Each program's page names every long option that its --help lists.
programs="$(dirname "${filter}")"
for page in "${man}"/vorlix-*.8; do
    name="$(basename "${page}" .8)"
    [[ -x "${programs}/${name}" ]] || continue
    while read -r option; do
        # In roff the option is written \-name: a backslash, one hyphen.
        if ! grep -qE -- '\\-'"${option#--}"'([^a-z-]|$)' "${page}"; then
            echo "FAIL: ${name}.8 does not describe ${option}, which ${name} --help lists"
            status=1
        fi
    done < <("${programs}/${name}" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
done

# The unit that the README shows is the one that the package installs.
readme="${man}/../README.md"
unit="${man}/../packaging/vorlix-milter.service"
shown="$(awk '/^The systemd unit \(the package installs it/ { found = 1; next }
    found && /^```$/ { if (inside) exit; inside = 1; next }
    inside { print }' "${readme}")"
if [[ "${shown}" != "$(cat "${unit}")" ]]; then
    echo "FAIL: the unit in README.md differs from packaging/vorlix-milter.service"
    status=1
fi

if ((status == 0)); then echo "every manual page is clean and complete"; fi
exit "${status}"
