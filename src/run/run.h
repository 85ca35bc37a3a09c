// NAME
//   run - one run of the filter, from the command line to the exit code
// SYNOPSIS
//   run_filter(argc, argv), run_filter(arguments, places, effects, trace),
//   RunPlaces, process_places()
// DESCRIPTION
//   Start-up (clock, directories, settings, debug copies, log paths), then
//   the stages in their fixed order, each under its switch: name file,
//   recipient relations, message and header scan, address list, key check,
//   sender-name list, subject list, body stage, final verdict. The first
//   stage that reaches a verdict ends the run through finish_run. The
//   run's log lines are appended when it ends, one block per log.
//   run_filter(argc, argv) is the real run of main: the filter's own
//   --help and --version, else the program directory of the running
//   executable, the current directory of the process and the real effects.
//   The second form lets a caller that runs the filter inside its own
//   process (a test, a fuzz target, an explanation of a run) name both
//   directories and catch every change through `effects` (run/effects.h).
//   Relative file names (the arguments, "tracking", "namefile1") are still
//   resolved by the process against its own current directory, so
//   `current_directory` should name it. `places.lists` lets such a caller
//   keep the lists in memory from one run to the next.
// DIAGNOSTICS
//   Exit codes 0, 1 and 3 only; any unexpected failure gives 0, after an
//   "internal_error" line in the error log when possible.
#pragma once

#include <string>
#include <vector>

#include "core/trace.h"
#include "lists/list_cache.h"
#include "run/effects.h"

namespace vorlix {

struct RunPlaces {
    std::string program_directory;  // with its trailing '/': vorlix.ini and the lists
    std::string current_directory;  // without a trailing '/'
    // A caller that runs many messages keeps its lists here between runs
    // (lists/list_cache.h); null: every list is read afresh.
    ListCache* lists = nullptr;
};

// The directory of the running executable and the process's current one.
RunPlaces process_places();

// `argv` as main receives it: the program's name, then `argc` - 1 arguments.
int run_filter(int argc, const char* const* argv);
// `trace`, when not null, observes the stages (core/trace.h).
int run_filter(const std::vector<std::string>& arguments, const RunPlaces& places,
               const RunEffects& effects, const StageTrace* trace = nullptr);

}  // namespace vorlix
