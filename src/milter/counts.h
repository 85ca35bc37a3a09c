// NAME
//   counts - what the milter counts since its start
// SYNOPSIS
//   count_message(verdict, run), MilterCounts, milter_counts()
// DESCRIPTION
//   Every message's line (verdict= of the milter's log) is counted once,
//   by its verdict; a filter run that failed (the answer of a failed
//   filter) is counted by its cause: "timeout", "signal" (a crash, a kill,
//   a worker out of memory), "exit code" or "spawn" (not started), and
//   its run time is kept with the others, also by the buckets of
//   run_time_bounds. The workers' restarts are
//   counted by the pool (adapter/workers.h). milter_counts() gives a
//   snapshot of all of them, for whatever shows them.
// DIAGNOSTICS
//   None.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "adapter/filter_call.h"

namespace vorlix::milter {

// `run`: null when the filter did not run (skipped, too large, a spool failure).
void count_message(std::string_view verdict, const adapter::FilterRun* run);

// The upper bounds of the run-time buckets, in seconds.
inline constexpr std::array<double, 14> run_time_bounds{
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};

struct MilterCounts {
    std::map<std::string, std::uint64_t> verdicts;
    std::map<std::string, std::uint64_t> failures;  // by cause
    std::uint64_t runs = 0;                         // filter runs, with their time
    double run_seconds = 0;
    // Runs per bucket, not cumulative: [i] took at most run_time_bounds[i]
    // and more than the bound before; the last one is above every bound.
    std::array<std::uint64_t, run_time_bounds.size() + 1> run_buckets{};
    std::uint64_t worker_restarts = 0;
};

MilterCounts milter_counts();

}  // namespace vorlix::milter
