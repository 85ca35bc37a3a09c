#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang++ (build-fuzz/) and runs
# each of them for SECONDS seconds (default 60), FUZZ_JOBS targets at a
# time (default: half the cores). The corpus of each target grows in
# build-fuzz/corpus/<target>/ from the seeds in fuzz/corpus/<target>/; a
# crash, leak or broken invariant leaves its input in
# build-fuzz/findings/<target>/ and makes the script fail. One summary line
# per target: executions, coverage (edges), features and corpus size.
# FUZZ_BUILD=dir builds and keeps everything in another directory.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="${FUZZ_BUILD:-${root}/build-fuzz}"
jobs="${FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}"

echo "== configure build-fuzz"
cmake -S "${root}" -B "${build}" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORLIX_FUZZ=ON -DVORLIX_TESTS=OFF >/dev/null
echo "== build build-fuzz"
cmake --build "${build}" --parallel "$(nproc)" >/dev/null

targets=("$@")
if ((${#targets[@]} == 0)); then
    for source in "${root}"/fuzz/*_fuzz.cc; do
        name="$(basename "${source}" .cc)"
        targets+=("${name%_fuzz}")
    done
fi

run_target() {
    local name="$1"
    local corpus="${build}/corpus/${name}" findings="${build}/findings/${name}"
    local log="${build}/logs/${name}.log"
    mkdir -p "${corpus}" "${findings}" "$(dirname "${log}")"
    local seeds=()
    [[ -d "${root}/fuzz/corpus/${name}" ]] && seeds=("${root}/fuzz/corpus/${name}")
    local status=0
    "${build}/fuzz/vorlix_${name}_fuzz" "${corpus}" "${seeds[@]}" \
        -dict="${root}/fuzz/vorlix.dict" -max_total_time="${seconds}" -timeout=10 \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="${findings}/" >"${log}" 2>&1 || status=$?
    local done_line runs
    done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "${log}" | tail -n 1 || true)"
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}" | tail -n 1)"
    if ((status != 0)); then
        echo "FAIL ${name}: exit ${status}, see ${log} and ${findings}/"
        grep -E 'ERROR|invariant broken|SUMMARY' "${log}" | head -n 5 || true
        return 1
    fi
    printf '%-16s %10s runs  %s\n' "${name}" "${runs:-?}" \
        "$(echo "${done_line}" | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9a-zA-Z]+')"
}

echo "== fuzz ${#targets[@]} targets for ${seconds} s each, ${jobs} at a time"
failed=0
pids=()
for name in "${targets[@]}"; do
    run_target "${name}" &
    pids+=($!)
    if ((${#pids[@]} >= jobs)); then
        wait "${pids[0]}" || failed=1
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do wait "${pid}" || failed=1; done
if ((failed != 0)); then
    echo "== fuzzing found a fault"
    exit 1
fi
echo "== fuzzing found nothing"
