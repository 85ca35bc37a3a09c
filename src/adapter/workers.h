// NAME
//   workers - the milter's pre-started filter processes
// SYNOPSIS
//   PoolSetup, WorkerPool, pool.start(), pool.run(name_file, message_file),
//   pool.shut_down(),
//   worker_restarts(), own_executable(), available_cpus()
// DESCRIPTION
//   A fixed number of workers (worker.h), started by posix_spawn of the
//   milter's own executable (never a fork of the threaded daemon), each
//   serving one message at a time over its channel. run() takes an idle
//   worker (waiting for one when all are busy), hands it the message and
//   waits at most the timeout for its answer, which becomes a FilterRun
//   exactly as a filter process's end does: the run's exit code through
//   the one answer table. A worker that dies during a message (a crash, a
//   kill), sends a broken answer, overruns the timeout (it is killed with
//   its process group) or runs out of memory is replaced, and its message
//   gets the answer of a failed filter. A worker is also replaced, between
//   messages, after `messages_per_worker` messages. A worker found gone
//   before its message reached it (killed while idle) is replaced and the
//   message handed to the new one.
//   worker_restarts() counts the replacements since the start, for any
//   reason, across every pool of the process.
// DIAGNOSTICS
//   FilterRun.detail as for a filter process ("exit 3", "signal 9",
//   "timeout", "not started: ..."), and "out of memory".
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "adapter/filter_call.h"
#include "platform/fd.h"
#include "platform/process.h"

namespace vorlix::adapter {

struct PoolSetup {
    std::string executable;  // the workers' argv[0]: the milter's own path
    std::string filter;      // the filter whose directory the runs use
    std::string state_dir;   // the workers' current directory
    int timeout_ms = 30000;
    unsigned workers = 1;
    std::uint64_t messages_per_worker = 10000;
    std::uint64_t memory_limit = 0;  // address space per worker, bytes; 0: none
    bool scores = false;             // each run hands back its scores (adapter/run_scores.h)
};

class WorkerPool {
  public:
    explicit WorkerPool(PoolSetup setup);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts every worker; 0, or the errno of the first that did not start.
    int start();
    // Ends the idle workers, and each busy one when its message is answered.
    void shut_down();
    // `status`, when not null, receives the run's scores (scores_bytes of
    // adapter/run_scores.h; empty when the run did not end or none were asked for).
    adapter::FilterRun run(const std::string& name_file, const std::string& message_file,
                           std::string* status = nullptr);

  private:
    struct Worker {
        pid_t pid = -1;
        platform::Fd channel;
        std::uint64_t messages = 0;
    };
    int spawn(Worker& worker) const;
    platform::ChildResult stop(Worker& worker, bool kill) const;
    void replace(Worker& worker) const;
    platform::ChildResult exchange(Worker& worker, const std::string& request, std::string& status,
                                   bool& out_of_memory);
    Worker take();
    void give_back(Worker worker);

    PoolSetup setup_;
    std::mutex mutex_;
    std::condition_variable idle_changed_;
    std::vector<Worker> idle_;
    bool closed_ = false;
};

std::uint64_t worker_restarts();

// The running executable's path (to start the workers from), and the
// number of CPUs that this process may run on (the default pool size).
std::string own_executable();
unsigned available_cpus();

}  // namespace vorlix::adapter
