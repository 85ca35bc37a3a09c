#!/usr/bin/env bash
# The cost of vorlix at scale, one line per row. A whole-run row times the
# filter process against `cat` of the row's big input (the default run
# against a static program that read()s its files in 64 KiB blocks), both
# in the same hyperfine run, in several alternating rounds: the row gives
# the range of the medians and of their ratio over the rounds. An
# in-process row (Google Benchmark) names what it is measured against.
# Generates every input; needs hyperfine (apt-get install hyperfine) and,
# for the system-call counts, strace.
#
#   bench/scale.sh [rounds [group...]]
#
# The groups: default, recipients, message, relations, lists, in-process
# (all of them when none is named).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=million_lists.sh
source "${root}/bench/million_lists.sh"
rounds="${1:-5}"
shift || true
groups=("$@")
wanted() {  # group: whether its rows are to be run
    ((${#groups[@]} == 0)) && return 0
    local g
    for g in "${groups[@]}"; do [[ "${g}" == "$1" ]] && return 0; done
    return 1
}
build="${root}/build-bench"

if ! command -v hyperfine >/dev/null 2>&1; then
    echo "hyperfine is missing: apt-get install hyperfine" >&2
    exit 2
fi

cmake -S "${root}" -B "${build}" -DCMAKE_BUILD_TYPE=Release -DVORLIX_TESTS=OFF \
    -DVORLIX_BENCHMARKS=ON >/dev/null
cmake --build "${build}" --parallel 4 >/dev/null

sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vorlix-scale-XXXXXX")"
trap 'rm -rf "${sandbox}"' EXIT
mkdir -p "${sandbox}/bin" "${sandbox}/queue"
cp "${build}/vorlix" "${sandbox}/bin/"
g++ -std=c++20 -O2 -o "${sandbox}/run_cost" "${root}/bench/run_cost.cc"
g++ -std=c++20 -O2 -o "${sandbox}/builder_cost" "${root}/bench/builder_cost.cc"

# The floor of a default run: exec, read() every argument file in blocks
# of 64 KiB, exit; linked statically, as the least a program started per
# message pays.
cat >"${sandbox}/floor.cc" <<'CC'
#include <fcntl.h>
#include <unistd.h>
int main(int argc, char** argv) {
    static char block[65536];
    long total = 0;
    for (int i = 1; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 2;
        for (long n; (n = read(fd, block, sizeof block)) > 0;) total += n;
        close(fd);
    }
    return total == 1 ? 1 : 0;
}
CC
g++ -std=c++20 -O2 -static -o "${sandbox}/bin/floor" "${sandbox}/floor.cc"

cd "${sandbox}/queue"
printf '[192.0.2.10]\r\nmail.example.org\r\n<alice@example.org>\r\n\r\nbob@example.net\r\n' >names
message=$'From: Alice Example <alice@example.org>\r\nTo: bob@example.net\r\n'
message+=$'Subject: Minutes of the Tuesday meeting\r\nDate: Tue, 22 Dec 2026 09:12:03 +0100\r\n\r\n'
while ((${#message} < 4096)); do
    message+=$'Here are the minutes of the meeting; we agreed to move the release.\r\n'
done
printf '%s' "${message:0:4096}" >message
"${sandbox}/bin/vorlix" names message || true   # writes the default settings
printf '5:=nothinglikethis\r\n5:Unowhere\r\n5:Wneither\r\n' >"${sandbox}/bin/body"

field() { awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }'; }
setting() {  # key value: set one key of the settings file
    sed -i "s/^$1=[^\r]*/$1=$2/" "${sandbox}/bin/vorlix.ini"
}

printf '%-52s %18s %18s %14s\n' "work" "vorlix (ms)" "floor (ms)" "ratio"
row() { printf '%-52s %18s %18s %14s\n' "$1" "$2" "$3" "$4"; }

# name runs floor-command vorlix-command: `rounds` hyperfine runs, each of
# the floor and the filter; prints the ranges of the medians and of the
# ratio of the medians over the rounds.
compare() {  # name runs floor vorlix [prepare]: prepare, untimed, before each run
    local name="$1" runs="$2" floor="$3" vorlix="$4" prepare="${5:-}" round status=0
    local prepared=()
    [[ -n "${prepare}" ]] && prepared=(--prepare "${prepare}")
    # The filter answers through its exit code (1 and 3 are answers too);
    # anything else is a failed run, not a figure.
    ${vorlix} >/dev/null 2>&1 || status=$?
    if ((status != 0 && status != 1 && status != 3)); then
        echo "${name}: the filter ended with ${status}" >&2
        return 1
    fi
    : >"${sandbox}/rounds"
    for ((round = 0; round < rounds; ++round)); do
        hyperfine -N --ignore-failure --style none --warmup 2 --runs "${runs}" "${prepared[@]}" \
            --export-csv "${sandbox}/round.csv" \
            --command-name floor "${floor}" --command-name vorlix "${vorlix}" >/dev/null 2>&1 ||
            { echo "hyperfine failed on: ${name}" >&2; return 1; }
        # Columns: command, mean, stddev, median, user, system, min, max (s).
        awk -F, '$1 == "floor" { f = $4 } $1 == "vorlix" { v = $4 }
            END { printf "%.3f %.3f %.3f\n", v * 1000, f * 1000, v / f }' \
            "${sandbox}/round.csv" >>"${sandbox}/rounds"
    done
    sort -n -k3 "${sandbox}/rounds" | awk -v name="${name}" '
        { v[NR] = $1; f[NR] = $2; r[NR] = $3 }
        END {
            vmin = vmax = v[1]; fmin = fmax = f[1]
            for (i = 1; i <= NR; ++i) {
                if (v[i] < vmin) vmin = v[i]; if (v[i] > vmax) vmax = v[i]
                if (f[i] < fmin) fmin = f[i]; if (f[i] > fmax) fmax = f[i]
            }
            printf "%-52s %18s %18s %14s\n", name,
                sprintf("%.2f-%.2f", vmin, vmax), sprintf("%.2f-%.2f", fmin, fmax),
                sprintf("%.2f-%.2f", r[1], r[NR])
        }'
}

# Peak resident memory of one run, against the size of its big input.
memory() {
    local name="$1" input="$2"
    shift 2
    local rss_kb size_kb
    rss_kb="$("${sandbox}/run_cost" 3 "$@" | field max_rss_kb)"
    size_kb=$(($(wc -c <"${input}") / 1024))
    row "  ${name}" "${rss_kb} KB" "${size_kb} KB" "$(echo "${rss_kb} / ${size_kb}" | bc -l | cut -c1-5)"
}

# A default run against the floor, and the system calls of each.
if wanted default; then
compare "a default run (4 KB message) / static read()" 200 \
    "${sandbox}/bin/floor names message" "${sandbox}/bin/vorlix names message"
fi
if wanted default && command -v strace >/dev/null 2>&1; then
    for program in floor vorlix; do
        calls="$(strace -f -c -o /dev/stdout "${sandbox}/bin/${program}" names message |
            awk '$NF == "total" { print $4 }')"
        row "  system calls of one run: ${program}" "${calls}" "" ""
    done
fi

# A million recipients.
if wanted recipients; then
{
    printf '[192.0.2.10]\r\nmail.example.org\r\n<alice@example.org>\r\n\r\n'
    seq -f 'user%g@example.net' 1 1000000 | sed 's/$/\r/'
} >many_names
compare "a million recipients / cat of the name file" 10 \
    "cat many_names" "${sandbox}/bin/vorlix many_names message"
memory "peak memory / name file" many_names "${sandbox}/bin/vorlix" many_names message
fi

# A 20 MB message examined whole (Body_Scan_Size 0) with a 3-line body list.
if wanted message; then
{
    printf 'From: Alice Example <alice@example.org>\r\nSubject: A large attachment\r\n\r\n'
    head -c 15000000 /dev/urandom | base64 -w 76 | sed 's/$/\r/'
} >big_message
truncate -s 20000000 big_message
setting Body_Scan_Size 0
compare "20 MB message, Body_Scan_Size=0, 3-line body list" 20 \
    "cat big_message" "${sandbox}/bin/vorlix names big_message"
memory "peak memory / message" big_message "${sandbox}/bin/vorlix" names big_message
setting Body_Scan_Size 4
fi

# Relations: 1000 recipients against a relation file of 100,000 sections
# (a third of the recipients have one, in the last part of the file).
if wanted relations; then
awk 'BEGIN {
    for (i = 0; i < 100000; ++i)
        printf "[user%d@example%d.org%s\r\n-spam%d@bad.example\r\n\r\n+friend@good.example\r\n\r\n",
            i, i % 97, (i % 3 == 0) ? " NO]" : " ]", i
}' >"${sandbox}/bin/relation"
{
    printf '[192.0.2.10]\r\nmail.example.org\r\n<friend@good.example>\r\n\r\n'
    awk 'BEGIN {
        for (i = 0; i < 1000; ++i)
            if (i % 3 == 0) printf "user%d@example%d.org\r\n", 99999 - i, (99999 - i) % 97
            else printf "nobody%d@example.net\r\n", i
    }'
} >relation_names
setting check_relations 1
compare "relations, 1000 recipients x 100k sections / cat" 20 \
    "cat ${sandbox}/bin/relation" "${sandbox}/bin/vorlix relation_names message"
setting check_relations 0
fi

# Lists of a million lines that the message does not match: an address
# list (36 MB) and a body list of patterns (22 MB), each in the states
# that a run may find it in: its index kept from an earlier run; no index
# yet (the first run after a change: it scans without an index and starts
# a builder process); the index of the list as it was before a change,
# which the run's builder makes anew and swaps for the old one; changed
# within the last second (divided on the threads without an index, as
# every run does that finds a builder at work). Before each timed run the
# builder of the one before is waited for (the lock it holds on the list),
# untimed; the builder's own CPU is a row of its own, from builder_cost.
if wanted lists; then
million_address_list "${sandbox}/adress_list"
million_body_list "${sandbox}/body_list"
saved_body="$(cat "${sandbox}/bin/body")"
for kind in adress body; do
    rm -f "${sandbox}/bin/body" .vorlix-index-*
    cp "${sandbox}/${kind}_list" "${sandbox}/bin/${kind}"
    sleep 1.1   # a list changed within the last second is not indexed
    list="${sandbox}/bin/${kind}"
    # The first run leaves the index to its builder.
    "${sandbox}/bin/vorlix" names message >/dev/null 2>&1 || true
    flock "${list}" true
    compare "${kind} list 1M lines, index kept / cat" 20 \
        "cat ${list}" "${sandbox}/bin/vorlix names message"
    # Each run's start (untimed): the builder of the run before waited
    # for, and the index taken away, or the old one put back (a link), or
    # the list touched.
    printf '#!/bin/sh\nflock %s true\nrm -f .vorlix-index-%s\n' \
        "${list}" "${kind}" >"${sandbox}/without_index"
    # The index of the list before a change: the run finds it out of date
    # and leaves a new one to its builder, which swaps it for the old one.
    touch "${list}"
    sleep 1.1
    ln -f ".vorlix-index-${kind}" "${sandbox}/stale_index"
    printf '#!/bin/sh\nflock %s true\nln -f %s .vorlix-index-%s\n' \
        "${list}" "${sandbox}/stale_index" "${kind}" >"${sandbox}/stale"
    printf '#!/bin/sh\ntouch %s\n' "${list}" >"${sandbox}/just_changed"
    chmod +x "${sandbox}/without_index" "${sandbox}/stale" "${sandbox}/just_changed"
    run="${sandbox}/bin/vorlix names message"
    compare "${kind} list 1M lines, no index: builder started / cat" 5 "cat ${list}" \
        "${run}" "${sandbox}/without_index"
    compare "${kind} list 1M lines, old index: builder started / cat" 5 "cat ${list}" \
        "${run}" "${sandbox}/stale"
    # The CPU of the run that starts a builder, and of the builder.
    "${sandbox}/builder_cost" 10 "${sandbox}/without_index" ${run} | awk -v kind="${kind}" '{
        printf "%-52s %18s %18s\n", kind " list 1M lines, first run: CPU user+sys (ms)",
            sprintf("%.1f+%.1f", $2, $4), ""
        printf "%-52s %18s %18s\n", kind " list 1M lines, its builder: CPU user+sys (ms)",
            sprintf("%.1f+%.1f", $6, $8), sprintf("done %.0f ms after", $10)
    }'
    flock "${list}" true
    compare "${kind} list 1M lines, changed just now / cat" 5 "cat ${list}" \
        "${run}" "${sandbox}/just_changed"
    rm -f "${list}" .vorlix-index-* "${sandbox}/stale_index"
done
printf '%s' "${saved_body}" >"${sandbox}/bin/body"
fi

# The in-process rows, each against a plain read of the file that it
# works through (open, read whole, close), measured in the same program.
wanted in-process || exit 0
"${build}/bench/vorlix_bench" --benchmark_filter='Tracking|Relation|List' \
    --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR > 1 {
        name = $1; gsub(/"/, "", name)
        ms = $3 / ($5 == "ms" ? 1 : ($5 == "us" ? 1000 : 1e6))
        line = sprintf("%.2f", ms); ratio = sprintf("%.2f x read", $11)
        if (name ~ /Parallel/) { line = sprintf("%.1f msg/s", $7); ratio = "" }
        printf "%-52s %18s %18s %14s\n", "in-process " name, line, "", ratio
    }'
