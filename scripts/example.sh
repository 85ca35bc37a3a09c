#!/usr/bin/env bash
# Builds build/vorlix and runs it, as a mail server would, on the bundled
# example: a ham and a spam message with their name files, the settings
# file and the four list files. Everything happens in a temporary
# directory; the verdicts (exit codes) and the filter log are shown.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
examples="${root}/examples"

# Only the filter is built: CMake, a C++ compiler and libhiredis are all it
# needs (without the tests, the programs whose libraries are missing are
# left out of the configuration).
cmake -S "${root}" -B "${root}/build" -DCMAKE_BUILD_TYPE=Release -DVORLIX_TESTS=OFF >/dev/null
cmake --build "${root}/build" --target vorlix --parallel "$(nproc)" >/dev/null

sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vorlix-example-XXXXXX")"
trap 'rm -rf "${sandbox}"' EXIT
# bin/ is the program directory (executable, settings, list files);
# queue/ is the mail server's directory, where the run takes place.
mkdir -p "${sandbox}/bin" "${sandbox}/queue"
cp "${root}/build/vorlix" "${examples}/vorlix.ini" "${sandbox}/bin/"
cp "${examples}/adress" "${examples}/from_name" "${examples}/subject" "${examples}/body" \
    "${sandbox}/bin/"
cp "${examples}"/*.names "${examples}"/*.eml "${sandbox}/queue/"

verdict() {
    case "$1" in
        0) echo "deliver" ;;
        1) echo "deliver to the recipients of the rewritten name file" ;;
        3) echo "refuse" ;;
        *) echo "unexpected" ;;
    esac
}

cd "${sandbox}/queue"
for message in ham spam; do
    code=0
    "${sandbox}/bin/vorlix" "${message}.names" "${message}.eml" || code=$?
    printf '%-5s exit code %s: %s\n' "${message}" "${code}" "$(verdict "${code}")"
done

echo
echo "---- vorlix.log ----"
tr -d '\r' <vorlix.log
if [[ -s vorlix_error.log ]]; then
    echo "---- vorlix_error.log ----"
    tr -d '\r' <vorlix_error.log
fi
echo "---- ham.eml as delivered (its List- header lines removed; its 40 Received: lines not shown) ----"
tr -d '\r' <ham.eml | awk '/^[^ \t]/ { received = /^Received:/ } !received'
