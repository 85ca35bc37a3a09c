#!/usr/bin/env bash
# vorlix-report over a 1 GB filter log against cat over the same file, in
# one hyperfine run (both from the page cache). The log is made of the
# blocks that the real filter writes for the bundled examples, repeated
# with 20000 senders, 5000 clients and a month of times.
# usage: bench/report_speed.sh [BUILD_DIR] [SIZE_MB]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-${root}/build}" && pwd)"
size_mb="${2:-1024}"
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vorlix-report-bench-XXXXXX")"
trap 'rm -rf "${work}"' EXIT
cp "${root}"/examples/* "${build}/vorlix" "${work}/"
(
    cd "${work}"
    for _ in 1 2 3; do
        ./vorlix spam.names spam.eml || true
        ./vorlix ham.names ham.eml || true
    done
)
python3 "${root}/bench/report_log.py" "${work}/vorlix.log" "${work}/big.log" "${size_mb}"
ls -l "${work}/big.log"
hyperfine -N --warmup 2 --runs 10 --output=null \
    "cat ${work}/big.log" "${build}/vorlix-report ${work}/big.log"
