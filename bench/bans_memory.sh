#!/usr/bin/env bash
# The memory of one vorlix-bans pass against the size of its ban files and
# the bans in force: a 100 MB blacklist_temp of 1,000 addresses banned over
# and over, and a file of 100,000 different addresses. Prints the largest
# resident size (GNU time's %M) of a first pass and of the pass after it.
# Usage: bench/bans_memory.sh BUILD_DIR
set -euo pipefail

build="${1:?usage: bans_memory.sh BUILD_DIR}"
[[ -x /usr/bin/time ]] || { echo "needs GNU time in /usr/bin/time"; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/vorlix-bans-bench-XXXXXX")"
trap 'rm -rf "${work}"' EXIT

# blacklist_temp records as the filter writes them, for COUNT different
# addresses, repeated until the file holds at least BYTES bytes.
make_file() {  # directory, count, bytes
    mkdir -p "$1"
    python3 - "$1/blacklist_temp" "$2" "$3" <<'PY'
import base64, struct, sys, time
path, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
now = float(int(time.time()))
block = b"".join(
    b"[10.%d.%d.%d]\0" % (i >> 16 & 255, i >> 8 & 255, i & 255)
    + base64.b64encode(struct.pack("<d", now)) + b"\r\r\n\r\n"
    for i in range(count))
with open(path, "wb") as out:
    written = 0
    while written < size:
        out.write(block)
        written += len(block)
PY
}

measure() {  # name, directory
    local file_size
    file_size="$(stat -c %s "$2/blacklist_temp")"
    for run in first second; do
        /usr/bin/time -f "$1: ${file_size} bytes, ${run} pass: %M KB, %e s" \
            "${build}/vorlix-bans" -d "$2" -t "$2/tables" --filter "${build}/vorlix" -v
    done
}

make_file "${work}/repeated" 1000 100000000
measure "1,000 bans" "${work}/repeated"
make_file "${work}/distinct" 100000 1
measure "100,000 bans" "${work}/distinct"
