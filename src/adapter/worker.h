// NAME
//   worker - one pre-started filter process of the milter
// SYNOPSIS
//   worker_flag, run_worker(args)
// DESCRIPTION
//   The milter starts each worker as its own executable, by posix_spawn,
//   with `worker_flag`, the filter's path, the memory limit and whether
//   to hand back the run's scores as its arguments, the state directory as its current directory,
//   standard input and output on /dev/null and the channel (worker_channel.h) as descriptor 3. The
//   worker then runs the filter's run in its own process for one message at a time, as the filter's
//   own process would: the filter's directory as its program directory (the filter's path with its
//   links resolved, as the filter finds it itself), the state directory as its current directory,
//   the environment, umask and signal dispositions that the milter gives a filter process, and
//   nothing kept from one run to the next but the lists (lists/list_cache.h), each read again when
//   its file changes. Before each run the filter must exist and be executable, as a filter process
//   must be to start; a run that wants more memory than the limit ends the worker after an
//   out_of_memory answer.
// DIAGNOSTICS
//   Exit 0 when the milter closes the channel, 2 for wrong arguments, 70
//   when the memory ran out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorlix::adapter {

constexpr std::string_view worker_flag = "--worker-process";
constexpr int worker_channel_fd = 3;

// `args` without the program's name: worker_flag, FILTER, MEMORY_LIMIT
// (bytes, 0: none), SCORES (1: each answer carries the run's scores,
// adapter/run_scores.h; 0: none).
int run_worker(const std::vector<std::string>& args);

}  // namespace vorlix::adapter
