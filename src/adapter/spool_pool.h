// NAME
//   spool_pool - the spool files that a daemon reuses from message to message
// SYNOPSIS
//   SpoolPool(dir, keep), pool.take(error), pool.give_back(job),
//   pool.remove_idle(unused_for), cut_spool_file(fd, length)
// DESCRIPTION
//   A daemon that takes message after message (the milter) keeps the
//   spool files of a message that is done (spool.h) for the next one
//   instead of removing them: take() reopens a pair that waits, at its
//   start, and makes a new pair only when none waits. A reopened file
//   still holds its former message's bytes beyond those written anew:
//   cut_spool_file ends it after `length` bytes once they are written. A new file costs the file
//   system far more than an emptied one (an inode and a name in the one
//   spool directory, which every session would take in turn, and the
//   same again to remove them). The files are reopened by name, never
//   through a link; a pair that the filter removed, or that cannot be
//   reopened, is removed and replaced by a new one. remove_idle removes
//   the pairs that no message has taken for `unused_for`, so that the
//   spool empties soon after the messages stop; at most `max_idle` pairs
//   wait, one beyond them is removed at once. With `keep` (--keep-spool)
//   every message keeps files of its own, as without the pool.
// DIAGNOSTICS
//   take() gives no job and sets `error` to errno when no pair can be
//   opened or created; cut_spool_file returns 0 or errno.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adapter/spool.h"

namespace vorlix::adapter {

class SpoolPool {
  public:
    static constexpr std::size_t max_idle = 256;

    SpoolPool(std::string dir, bool keep) : dir_(std::move(dir)), keep_(keep) {}
    std::optional<SpoolJob> take(int& error);
    // The job's files wait for the next message (closed); with `keep` they stay as they are.
    void give_back(SpoolJob job);
    void remove_idle(std::chrono::steady_clock::duration unused_for);

  private:
    struct Idle {
        std::string name_file;
        std::string message_file;
        std::chrono::steady_clock::time_point since;
    };
    std::string dir_;
    bool keep_;
    std::mutex mutex_;
    std::vector<Idle> idle_;  // the most recently given back last
};

int cut_spool_file(int fd, std::uint64_t length);

}  // namespace vorlix::adapter
