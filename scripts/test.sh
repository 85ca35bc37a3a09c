#!/usr/bin/env bash
# Builds vorlix and runs every test twice: in a Release build (build/) and
# in a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-sanitize/), then a short smoke of every fuzz target (build-fuzz/).
# Exits non-zero on the first failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

build_and_test() {
    local dir="$1"
    shift
    echo "== configure ${dir} $*"
    cmake -S "${root}" -B "${root}/${dir}" "$@"
    echo "== build ${dir}"
    cmake --build "${root}/${dir}" --parallel "${jobs}"
    echo "== test ${dir}"
    ctest --test-dir "${root}/${dir}" --output-on-failure --parallel "${jobs}"
}

build_and_test build -DCMAKE_BUILD_TYPE=Release -DVORLIX_SANITIZE=OFF -DVORLIX_TESTS=ON
build_and_test build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVORLIX_SANITIZE=ON -DVORLIX_TESTS=ON

# A few seconds of every fuzz target (clang++, build-fuzz/).
"${root}/scripts/fuzz.sh" "${VORLIX_FUZZ_SMOKE_SECONDS:-3}"

echo "== all tests passed (Release and sanitizer builds, fuzz smoke)"
