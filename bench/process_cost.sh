#!/usr/bin/env bash
# The whole-process cost of one filter run, as the mail server pays it:
# bin/vorlix on a 4 KB message with the default settings, side by side with
# the exec of a trivial statically linked program that read()s the same
# message file in blocks of 64 KiB (the floor that any per-message program
# pays). Needs hyperfine (Debian package "hyperfine"). Prints both means
# and the ratio.
#
#   bench/process_cost.sh [runs]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-2000}"

if ! command -v hyperfine >/dev/null 2>&1; then
    echo "hyperfine is missing: apt-get install hyperfine" >&2
    exit 2
fi

cmake -S "${root}" -B "${root}/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "${root}/build" --target vorlix --parallel "$(nproc)" >/dev/null

sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vorlix-cost-XXXXXX")"
trap 'rm -rf "${sandbox}"' EXIT
mkdir -p "${sandbox}/bin" "${sandbox}/queue"
cp "${root}/build/vorlix" "${sandbox}/bin/"

# The floor: exec, read() the message file in blocks of 64 KiB, exit.
cat >"${sandbox}/floor.cc" <<'CC'
#include <fcntl.h>
#include <unistd.h>
int main(int argc, char** argv) {
    static char block[65536];
    if (argc < 3) return 0;
    int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 2;
    long total = 0;
    for (long n; (n = read(fd, block, sizeof block)) > 0;) total += n;
    close(fd);
    return total == 1 ? 1 : 0;
}
CC
g++ -std=c++20 -O2 -static -o "${sandbox}/bin/floor" "${sandbox}/floor.cc"

# A 4 KB plain-text message (exactly 4096 bytes) and its name file.
cd "${sandbox}/queue"
printf '[192.0.2.10]\r\nmail.example.org\r\n<alice@example.org>\r\n\r\nbob@example.net\r\n' \
    >names
message=$'Received: from mail.example.org ([192.0.2.10]) by mx.example.net\r\n'
message+=$'From: Alice Example <alice@example.org>\r\nTo: bob@example.net\r\n'
message+=$'Subject: Minutes of the Tuesday meeting\r\n'
message+=$'Date: Tue, 22 Dec 2026 09:12:03 +0100\r\n'
message+=$'Message-ID: <20261222091203.4711@example.org>\r\n\r\n'
while ((${#message} < 4096)); do
    message+=$'Here are the minutes of the meeting; we agreed to move the release.\r\n'
done
printf '%s\r\n' "${message:0:4094}" >message
printf 'message: %s bytes\n' "$(wc -c <message)"

# The first run writes the default settings file next to the executable.
"${sandbox}/bin/vorlix" names message || true
test -s "${sandbox}/bin/vorlix.ini"

hyperfine -N --warmup 50 --runs "${runs}" \
    --export-csv "${sandbox}/result.csv" \
    --command-name floor "${sandbox}/bin/floor names message" \
    --command-name vorlix "${sandbox}/bin/vorlix names message"

# Columns: command, mean, stddev, median, user, system, min, max (seconds).
awk -F, '
    $1 == "floor" { floor_mean = $2; floor_median = $4 }
    $1 == "vorlix" { run_mean = $2; run_median = $4 }
    END {
        printf "floor  mean %8.1f us  median %8.1f us\n", floor_mean * 1e6, floor_median * 1e6
        printf "vorlix mean %8.1f us  median %8.1f us\n", run_mean * 1e6, run_median * 1e6
        printf "ratio  mean %.2f  median %.2f (goal <= 1.5)\n", run_mean / floor_mean, run_median / floor_median
    }' "${sandbox}/result.csv"
