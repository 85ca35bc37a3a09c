#!/usr/bin/env bash
# The cost of vorlix at scale, one line per row: each row's own measure and
# its ratio to the floor measured in the same run. The floor of a whole run
# is a trivial static program that execs and reads its input files whole;
# the floor of an in-process row is a plain read of the file that the row
# works through (open, read whole, close). Generates every input; needs
# strace for the system-call counts (apt-get install strace).
#
#   bench/scale.sh [runs]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-200}"
build="${root}/build-bench"

cmake -S "${root}" -B "${build}" -DCMAKE_BUILD_TYPE=Release -DVORLIX_TESTS=OFF \
    -DVORLIX_BENCHMARKS=ON >/dev/null
cmake --build "${build}" --parallel 4 >/dev/null

sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vorlix-scale-XXXXXX")"
trap 'rm -rf "${sandbox}"' EXIT
mkdir -p "${sandbox}/bin" "${sandbox}/queue"
cp "${build}/vorlix" "${sandbox}/bin/"
g++ -std=c++20 -O2 -o "${sandbox}/run_cost" "${root}/bench/run_cost.cc"

# The floor: exec, read every argument file whole, exit.
cat >"${sandbox}/floor.cc" <<'CC'
#include <fstream>
#include <iterator>
#include <string>
int main(int argc, char** argv) {
    std::size_t total = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        total += bytes.size();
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

cost() { "${sandbox}/run_cost" "$@"; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }'; }
setting() {  # key value: set one key of the settings file
    sed -i "s/^$1=[^\r]*/$1=$2/" "${sandbox}/bin/vorlix.ini"
}

printf '%-52s %14s %10s\n' "work" "measure" "ratio"
row() { printf '%-52s %14s %10s\n' "$1" "$2" "$3"; }

# A default run against the floor, and the system calls of each.
floor_ms="$(cost "${runs}" "${sandbox}/bin/floor" names message | field mean_ms)"
run_ms="$(cost "${runs}" "${sandbox}/bin/vorlix" names message | field mean_ms)"
row "a default run (4 KB message)" "${run_ms} ms" "$(echo "${run_ms} / ${floor_ms}" | bc -l | cut -c1-5)"
if command -v strace >/dev/null 2>&1; then
    for program in floor vorlix; do
        calls="$(strace -f -c -o /dev/stdout "${sandbox}/bin/${program}" names message |
            awk '$NF == "total" { print $4 }')"
        row "  system calls of one run: ${program}" "${calls}" ""
    done
fi

# A million recipients.
{
    printf '[192.0.2.10]\r\nmail.example.org\r\n<alice@example.org>\r\n\r\n'
    seq -f 'user%g@example.net' 1 1000000 | sed 's/$/\r/'
} >many_names
floor_ms="$(cost 5 "${sandbox}/bin/floor" many_names | field mean_ms)"
out="$(cost 5 "${sandbox}/bin/vorlix" many_names message)"
run_ms="$(echo "${out}" | field mean_ms)"
rss_kb="$(echo "${out}" | field max_rss_kb)"
size_kb=$(($(wc -c <many_names) / 1024))
row "a million recipients" "${run_ms} ms" "$(echo "${run_ms} / ${floor_ms}" | bc -l | cut -c1-5)"
row "  peak memory / name file" "${rss_kb} KB" "$(echo "${rss_kb} / ${size_kb}" | bc -l | cut -c1-5)"

# A 20 MB message examined whole (Body_Scan_Size 0) with a 3-line body list.
{
    printf 'From: Alice Example <alice@example.org>\r\nSubject: A large attachment\r\n\r\n'
    head -c 15000000 /dev/urandom | base64 -w 76 | sed 's/$/\r/'
} >big_message
truncate -s 20000000 big_message
setting Body_Scan_Size 0
floor_ms="$(cost 5 "${sandbox}/bin/floor" names big_message | field mean_ms)"
out="$(cost 5 "${sandbox}/bin/vorlix" names big_message)"
run_ms="$(echo "${out}" | field mean_ms)"
rss_kb="$(echo "${out}" | field max_rss_kb)"
row "20 MB message, Body_Scan_Size=0, 3-line body list" "${run_ms} ms" \
    "$(echo "${run_ms} / ${floor_ms}" | bc -l | cut -c1-5)"
row "  peak memory / message" "${rss_kb} KB" "$(echo "${rss_kb} / 19531" | bc -l | cut -c1-5)"
setting Body_Scan_Size 4

# The in-process rows: ratio to a plain read of the file they work through.
"${build}/bench/vorlix_bench" --benchmark_filter='Tracking|Relation|List' \
    --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR > 1 {
        name = $1; gsub(/"/, "", name)
        ms = $3 / ($5 == "ms" ? 1 : ($5 == "us" ? 1000 : 1e6))
        line = sprintf("%.2f ms", ms); ratio = $11
        if (name ~ /Parallel/) { line = sprintf("%.1f msg/s", $7); ratio = "" }
        printf "%-52s %14s %10s\n", name, line, ratio
    }'
