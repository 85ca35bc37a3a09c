#!/usr/bin/env bash
# The crash-safety and load tests at full size, on the Release build
# (build/, made by scripts/test.sh): 500 runs killed at random moments, the
# full disk, 64 overlapping runs x 100 rounds, and the hostile sizes. The
# ctest run of scripts/test.sh makes the same tests with reduced counts.
#   scripts/crash_tests.sh [gtest filter, e.g. 'Soak.*']
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake --build "${root}/build" --parallel "$(nproc)" --target vorlix vorlix_robustness_tests >/dev/null
export VORLIX_KILL_RUNS="${VORLIX_KILL_RUNS:-500}"
export VORLIX_SOAK_PARALLEL="${VORLIX_SOAK_PARALLEL:-64}"
export VORLIX_SOAK_ROUNDS="${VORLIX_SOAK_ROUNDS:-100}"
exec "${root}/build/tests/robustness/vorlix_robustness_tests" --gtest_filter="${1:-*}"
