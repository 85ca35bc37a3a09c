/*
 * Keeps process-wide totals behind one mutex; a reader gets a copy made under the same lock, so
 * its run count, time and buckets agree.
 */
#include "milter/counts.h"

#include <mutex>

#include "adapter/workers.h"

namespace vorlix::milter {

namespace {

std::mutex counts_mutex;
MilterCounts counted;

const char* failure_cause(const platform::ChildResult& child) {
    switch (child.end) {
        case platform::ChildEnd::timed_out:
            return "timeout";
        case platform::ChildEnd::signalled:
            return "signal";
        case platform::ChildEnd::exited:
            return "exit code";
        case platform::ChildEnd::not_started:
            return "spawn";
    }
    return "spawn";
}

}  // namespace

void count_message(std::string_view verdict, const adapter::FilterRun* run) {
    std::lock_guard lock(counts_mutex);
    ++counted.verdicts[std::string(verdict)];
    // Without a run only the verdict is counted, so the verdicts can add up to more than `runs`.
    if (run == nullptr) return;
    ++counted.runs;
    counted.run_seconds += run->seconds;
    // A time equal to a bound stays in its bucket: 0.003 s passes 0.001 and 0.0025 and lands in
    // index 2; 31 s passes all 14 bounds and lands in the extra last slot.
    std::size_t bucket = 0;
    while (bucket < run_time_bounds.size() && run->seconds > run_time_bounds[bucket]) ++bucket;
    ++counted.run_buckets[bucket];
    if (run->answer == adapter::FilterAnswer::failed) ++counted.failures[failure_cause(run->child)];
}

MilterCounts milter_counts() {
    std::lock_guard lock(counts_mutex);
    MilterCounts snapshot = counted;
    // Filled in on the copy only; the field in `counted` stays 0.
    snapshot.worker_restarts = adapter::worker_restarts();
    return snapshot;
}

}  // namespace vorlix::milter
