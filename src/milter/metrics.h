// NAME
//   metrics - what the milter counts, in the Prometheus text format
// SYNOPSIS
//   InProgress, in_progress(), BanFiles, MetricsExtra, metrics_text(counts, extra)
// DESCRIPTION
//   metrics_text writes the milter's counts (counts.h) with their HELP and
//   TYPE lines, names and labels as Prometheus wants them
//   (vorlix_messages_total{verdict="reject"}, vorlix_filter_run_seconds as
//   a histogram), together with the messages between their end of data
//   and their answer (InProgress) and the ban records that the filter
//   appended to the ban files of the state directory since the milter
//   started (BanFiles). The verdicts of the milter's log are shown by what
//   happened to the message: accept, rewrite, reject, tag, discard,
//   skipped (a skipped network or an authenticated client), too-large,
//   and failed (the answer of a failed filter, delivered unfiltered or
//   deferred); every label is shown from the start, with 0.
//   BanFiles counts the records appended to those files: a record ends with
//   CR CR LF CR LF. A file that is replaced or shortened (a consumer that
//   starts it afresh) is counted again from its start; the records in the
//   files when the milter started are not counted.
// DIAGNOSTICS
//   None: a ban file that cannot be read adds nothing.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "milter/counts.h"

namespace vorlix::milter {

// The messages between their end of data and their answer.
std::atomic<std::int64_t>& in_progress();

// One message in progress, while it lives.
class InProgress {
  public:
    InProgress() { in_progress().fetch_add(1, std::memory_order_relaxed); }
    ~InProgress() { in_progress().fetch_sub(1, std::memory_order_relaxed); }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;
};

// The ban records appended to the ban files of one directory.
class BanFiles {
  public:
    // Notes how far each file reaches now: what it holds is not counted.
    explicit BanFiles(std::string directory);
    struct Count {
        std::string file;
        std::uint64_t records = 0;
    };
    // The records appended since the start, per file.
    std::vector<Count> counts();

  private:
    struct Watched {
        std::string name;
        dev_t device = 0;
        ino_t inode = 0;
        std::uint64_t offset = 0;  // counted up to here
        std::uint64_t records = 0;
        std::string tail;  // the bytes after the last record end
    };
    void update(Watched& file);
    std::string directory_;
    std::mutex mutex_;
    std::vector<Watched> files_;
};

struct MetricsExtra {
    std::int64_t in_progress = 0;
    std::vector<BanFiles::Count> bans;
};

std::string metrics_text(const MilterCounts& counts, const MetricsExtra& extra);

}  // namespace vorlix::milter
