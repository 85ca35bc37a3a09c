#!/usr/bin/env bash
# The cost of the bombing record on a tracking server, one line per row.
#  1. One refusal, whole runs timed by hyperfine in alternating rounds:
#     without Mailbombing, with the record on a private redis-server on
#     loopback TCP that holds 100,000 live sources (300,000 keys), and with
#     the record in a local tracking file of 100,000 sources.
#  2. 64 refusals at a time, 2048 in all, refusals per second: over 4
#     hosts (current directories) that share the server; over the same
#     hosts each with its own tracking file of 100,000 sources; and on one
#     host with its tracking file (every refusal under one lock).
# Needs hyperfine, redis-server and redis-cli, python3.
#
#   bench/tracking_server.sh [rounds]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-5}"
build="${root}/build-bench"
sources=100000
parallel=64
total=2048

for tool in hyperfine redis-server redis-cli python3; do
    command -v "${tool}" >/dev/null 2>&1 || { echo "${tool} is missing" >&2; exit 2; }
done

cmake -S "${root}" -B "${build}" -DCMAKE_BUILD_TYPE=Release -DVORLIX_TESTS=OFF >/dev/null
cmake --build "${build}" --parallel 4 --target vorlix >/dev/null

sandbox="$(mktemp -d "${TMPDIR:-/tmp}/vorlix-tracking-XXXXXX")"
redis_pid=
cleanup() {
    [[ -n "${redis_pid}" ]] && kill "${redis_pid}" 2>/dev/null && wait "${redis_pid}" 2>/dev/null
    rm -rf "${sandbox}"
}
trap cleanup EXIT

# A private server on a free loopback port, without persistence.
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
redis-server --port "${port}" --bind 127.0.0.1 --save '' --appendonly no --dir "${sandbox}" \
    --daemonize no --loglevel warning >/dev/null &
redis_pid=$!
cli() { redis-cli -p "${port}" "$@"; }
until [[ "$(cli PING 2>/dev/null)" == PONG ]]; do sleep 0.05; done

# 100,000 live sources: each address, client name and sender refused once
# a minute ago.
cli EVAL "
local now = tonumber(ARGV[2]) - 60
for i = 0, tonumber(ARGV[1]) - 1 do
    local ip = '10.' .. math.floor(i / 65536) % 256 .. '.' .. math.floor(i / 256) % 256 .. '.' .. i % 256
    for _, key in ipairs({'vorlix:track:ip:' .. ip, 'vorlix:track:domain:mail' .. i .. '.example.net',
                          'vorlix:track:sender:user' .. i .. '@example' .. i .. '.org'}) do
        redis.call('RPUSH', key, now)
        redis.call('EXPIRE', key, 54000)
    end
end
return redis.call('DBSIZE')" 0 "${sources}" "$(date +%s)" >/dev/null

# The same sources in the tracking file's layout (see bombing/tracking_layout.h).
python3 - "${sources}" "${sandbox}/tracking" <<'PY'
import struct, sys, time
n, path = int(sys.argv[1]), sys.argv[2]
stamp = struct.pack("<d", time.time() - 60)
body = bytearray()
for i in range(n):
    body += struct.pack("<II", 1, 0x0A000000 + i) + stamp
def text(key):
    global body
    record = key.encode() + b"\0" + stamp
    body += struct.pack("<I", 24 + len(body) + 4 + len(record)) + record
domain_at = 24 + len(body)
for i in range(n):
    text(f"mail{i}.example.net")
address_at = 24 + len(body)
for i in range(n):
    text(f"user{i}@example{i}.org")
with open(path, "wb") as f:
    f.write(struct.pack("<6I", 24, n, domain_at, n, address_at, n) + body)
PY

# A host: the filter, its settings and a refused message. Each refusal
# comes from another client, so that no key grows and a ban is rare.
make_host() {
    local dir="$1"
    mkdir -p "${dir}/bin" "${dir}/state"
    cp "${build}/vorlix" "${dir}/bin/"
    printf '200:@spam.example>\r\n' >"${dir}/bin/adress"
    printf 'From: <bomber@spam.example>\r\nSubject: A fine subject\r\n\r\nThe body of it.\r\n' \
        >"${dir}/state/msg"
    (cd "${dir}/state" && ../bin/vorlix nf msg >/dev/null 2>&1 || true)  # the default settings
    for i in $(seq 0 63); do
        printf '[10.250.%d.%d] mx%d.spam.example\r\nH\r\n<bomber%d@spam.example>\r\n\r\nr@a.b\r\n' \
            "$((i / 8))" "$((i % 8))" "${i}" "${i}" >"${dir}/state/nf${i}"
    done
    cp "${dir}/state/nf0" "${dir}/state/nf"
}
# mode: off (no Mailbombing), server, local
configure() {
    local dir="$1" mode="$2" ini="$1/bin/vorlix.ini"
    sed -i '/^Tracking_Server/d' "${ini}"
    sed -i "s/^Mailbombing=[^\r]*/Mailbombing=$([[ ${mode} == off ]] && echo 0 || echo 1)/" "${ini}"
    [[ ${mode} == server ]] && printf 'Tracking_Server=redis://127.0.0.1:%s\r\n' "${port}" >>"${ini}"
    rm -f "${dir}"/state/blacklist_*
    if [[ ${mode} == local ]]; then cp "${sandbox}/tracking" "${dir}/state/tracking"; else rm -f "${dir}/state/tracking"; fi
}
for h in 0 1 2 3; do make_host "${sandbox}/host${h}"; done
# Every run of a row is a refusal with its record: the filter must say 3,
# and a local record keeps the 100,000 sources.
for mode in off server local; do
    configure "${sandbox}/host0" "${mode}"
    status=0
    (cd "${sandbox}/host0/state" && ../bin/vorlix nf msg >/dev/null 2>&1) || status=$?
    ((status == 3)) || { echo "${mode}: the filter ended with ${status}, not 3" >&2; exit 1; }
done
if (($(stat -c %s "${sandbox}/host0/state/tracking") < $(stat -c %s "${sandbox}/tracking"))); then
    echo "the tracking file lost its sources: its layout is not the filter's" >&2
    exit 1
fi
used="$(cli INFO memory | tr -d '\r' | awk -F: '$1 == "used_memory" { print $2 }')"
printf '%-64s %s\n' "server memory per live source (3 keys)" "$((used / sources)) bytes"

printf '%-64s %s\n' "row" "figures"
# One refusal: hyperfine runs the modes one after another in each round.
one="${sandbox}/host0"
cd "${one}/state"
: >"${sandbox}/rounds"
for ((round = 0; round < rounds; ++round)); do
    for mode in off server local; do
        configure "${one}" "${mode}"
        hyperfine -N --ignore-failure --style none --warmup 3 --runs 200 \
            --export-csv "${sandbox}/${mode}.csv" "../bin/vorlix nf msg" >/dev/null 2>&1
        awk -F, -v m="${mode}" 'NR == 2 { printf "%s %.3f\n", m, $4 * 1000 }' \
            "${sandbox}/${mode}.csv" >>"${sandbox}/rounds"
    done
done
awk '{ v[$1] = v[$1] " " $2 } END {
        for (m in v) printf "%s%s\n", m, v[m] }' "${sandbox}/rounds" | sort |
    while read -r mode figures; do
        printf '%-64s %s\n' "one refusal, ${mode}: median ms per round" "${figures}"
    done
printf '%-64s %s\n' "one refusal: server minus no Mailbombing, ms per round" "$(
    awk '$1 == "off" { o[++i] = $2 } $1 == "server" { s[++j] = $2 }
        END { for (k = 1; k <= i; ++k) printf "%s%.3f", (k > 1 ? " " : ""), s[k] - o[k] }' \
        "${sandbox}/rounds")"

# Refusals at a time: a launcher that keeps `parallel` runs going, run i
# on host i % hosts with the name file of client i / hosts % 64, and
# prints refusals per second (a run that does not refuse fails it).
cat >"${sandbox}/launch.cc" <<'CC'
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
int main(int argc, char** argv) {
    const std::string root = argv[1];
    const int hosts = std::atoi(argv[2]), parallel = std::atoi(argv[3]), total = std::atoi(argv[4]);
    int started = 0, running = 0, refused = 0;
    const auto start = std::chrono::steady_clock::now();
    while (started < total || running > 0) {
        while (running < parallel && started < total) {
            const int i = started++;
            const std::string dir = root + "/host" + std::to_string(i % hosts) + "/state";
            const std::string nf = "nf" + std::to_string(i / hosts % 64);
            if (fork() == 0) {
                if (chdir(dir.c_str()) != 0) _exit(126);
                execl("../bin/vorlix", "vorlix", nf.c_str(), "msg", static_cast<char*>(nullptr));
                _exit(127);
            }
            ++running;
        }
        int status = 0;
        if (wait(&status) > 0) {
            --running;
            refused += WIFEXITED(status) && WEXITSTATUS(status) == 3;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.0f\n", refused == total ? total / seconds : 0.0);
    return refused == total ? 0 : 1;
}
CC
g++ -std=c++20 -O2 -o "${sandbox}/launch" "${sandbox}/launch.cc"
burst() {  # mode hosts
    local h
    for ((h = 0; h < 4; ++h)); do configure "${sandbox}/host${h}" "$1"; done
    "${sandbox}/launch" "${sandbox}" "$2" "${parallel}" "${total}"
}
for ((round = 0; round < rounds; ++round)); do
    server_rate="$(burst server 4)"
    local_rate="$(burst local 4)"
    one_rate="$(burst local 1)"
    lock_lost="$(cat "${sandbox}"/host*/state/vorlix_error.log 2>/dev/null | grep -c tracking_lock || true)"
    rm -f "${sandbox}"/host*/state/vorlix_error.log
    printf '%-64s %s\n' "${parallel} at a time, refusals/s: server over 4 hosts; local files of 4; one" \
        "${server_rate} ${local_rate} ${one_rate}: x$(echo "${server_rate} / ${local_rate}" | bc -l | cut -c1-4), x$(echo "${server_rate} / ${one_rate}" | bc -l | cut -c1-4) (runs that gave up the lock: ${lock_lost})"
done
