#!/usr/bin/env bash
# Whole runs of vorlix against a list of a million lines that the message
# does not match (an address list of about 36 MB, a body list of about
# 22 MB), each timed by hyperfine alternately with `cat` of the list, in
# the three states a list can be in: its index kept from an earlier run,
# no index yet (the first run after a change builds it), and changed
# within the last second (scanned as text, no index built). Prints the
# mean of each and its ratio to the mean of `cat` in the same hyperfine
# run. Needs hyperfine and jq.
#
#   bench/list_index.sh [runs]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-40}"
build="${root}/build-bench"

cmake -S "${root}" -B "${build}" -DCMAKE_BUILD_TYPE=Release -DVORLIX_TESTS=OFF >/dev/null
cmake --build "${build}" --parallel 4 --target vorlix >/dev/null

sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vorlix-lists-XXXXXX")"
trap 'rm -rf "${sandbox}"' EXIT
mkdir -p "${sandbox}/bin" "${sandbox}/queue"
cp "${build}/vorlix" "${sandbox}/bin/"
cd "${sandbox}/queue"
printf '[192.0.2.10]\r\nmail.example.org\r\n<alice@example.org>\r\n\r\nbob@example.net\r\n' >names
message=$'From: Alice Example <alice@example.org>\r\nTo: bob@example.net\r\n'
message+=$'Subject: Minutes of the Tuesday meeting\r\nDate: Tue, 22 Dec 2026 09:12:03 +0100\r\n\r\n'
while ((${#message} < 4096)); do
    message+=$'Here are the minutes of the meeting; we agreed to move the release.\r\n'
done
printf '%s' "${message:0:4096}" >message
"${sandbox}/bin/vorlix" names message || true   # writes the default settings

awk 'BEGIN {
    for (i = 0; i < 1000000; ++i) {
        n = sprintf("%07d", i)
        if (i % 3 == 0) printf "10:<user%s@Example%s.com>\r\n", n, n
        else if (i % 3 == 1) printf "20:@mail.domain%s.example.org>\r\n", n
        else printf "-5:!Subdomain%s.example.net>\r\n", n
    }
}' >"${sandbox}/adress_list"
awk 'BEGIN {
    srand(2); ops = "=UWB@!*wb"
    for (i = 0; i < 1000000; ++i) {
        p = ""; k = 14 + int(rand() * 6)
        for (j = 0; j < k; ++j) p = p sprintf("%c", 97 + int(rand() * 26))
        printf "5:%s%sq\r\n", substr(ops, i % 9 + 1, 1), p
    }
}' >"${sandbox}/body_list"

mean_ms() {  # json index
    jq -r ".results[$2].mean * 1000" "$1" | cut -c1-6
}
printf '%-44s %10s %10s %8s\n' "work" "vorlix" "cat" "ratio"
measure() {  # label list prepare-command
    local json="${sandbox}/result.json"
    hyperfine -N --style none --warmup 3 --runs "${runs}" --export-json "${json}" \
        --prepare "$3" "${sandbox}/bin/vorlix names message" \
        --prepare "true" "cat ${sandbox}/bin/$2" >/dev/null
    local run cat_ms
    run="$(mean_ms "${json}" 0)"
    cat_ms="$(mean_ms "${json}" 1)"
    printf '%-44s %8s ms %7s ms %8s\n' "$1" "${run}" "${cat_ms}" \
        "$(echo "${run} / ${cat_ms}" | bc -l | cut -c1-5)"
}

for kind in adress body; do
    rm -f "${sandbox}"/bin/adress "${sandbox}"/bin/body "${sandbox}"/queue/.vorlix-index-*
    cp "${sandbox}/${kind}_list" "${sandbox}/bin/${kind}"
    sleep 1.1   # a list changed within the last second is not indexed
    "${sandbox}/bin/vorlix" names message
    measure "${kind}: index kept" "${kind}" "true"
    measure "${kind}: no index yet (built in the run)" "${kind}" \
        "rm -f ${sandbox}/queue/.vorlix-index-${kind}"
    measure "${kind}: changed in the last second (text)" "${kind}" \
        "touch ${sandbox}/bin/${kind}"
done
