// NAME
//   filter_call - one run of the filter for one message, and its answer
// SYNOPSIS
//   FilterSetup, FilterAnswer, FilterRun, run_filter(setup, names, message),
//   answer_for(child), detail_of(child), answer_name(answer),
//   message_report(...)
// DESCRIPTION
//   run_filter starts the filter by posix_spawn (no shell) with the
//   state directory as its current directory and the name file and the
//   message file by absolute path, waits at most the timeout (the filter
//   and its process group are killed after it), and turns the way the
//   filter ended into an answer through one table: exit 0 deliver, exit 1
//   deliver to the recipients of the rewritten name file, exit 3 refuse;
//   any other exit code, a signal, a timeout or a failed start is a
//   failure, which each program answers as its administrator chose
//   (deliver unfiltered, or try again later). A filter that is the one
//   beside the program (no --filter given) is the filter's code built into
//   the program itself: it runs in a fork of the program, with no program
//   loaded, set up and ended the same way and with the same answers.
//   resolved_filter gives the filter's path with its links resolved, as
//   the filter finds its own directory.
//   read_kept_recipients reads the rewritten name file.
//   message_report formats the one line that the programs log per message.
// DIAGNOSTICS
//   FilterRun.detail names how the filter ended ("exit 3", "signal 11",
//   "timeout", "not started: No such file or directory").
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"

namespace vorlix::adapter {

struct FilterSetup {
    std::string filter;     // absolute path of the filter executable
    std::string state_dir;  // its current directory
    int timeout_ms = 30000;
    // The filter beside this program, whose code this program has built in.
    bool built_in = false;
};

enum class FilterAnswer { deliver, deliver_rewritten, refuse, failed };

struct FilterRun {
    FilterAnswer answer = FilterAnswer::failed;
    platform::ChildResult child;
    std::string detail;
    double seconds = 0;
};

FilterRun run_filter(const FilterSetup& setup, const std::string& name_file,
                     const std::string& message_file);

// The one table from the way a filter run ended to its answer, and the
// text that names that end; also for a run in a process that outlives it.
FilterAnswer answer_for(const platform::ChildResult& child);
std::string detail_of(const platform::ChildResult& child);

const char* answer_name(FilterAnswer answer);

// After deliver_rewritten: the original recipients (in their SMTP form)
// that the rewritten name file still lists. False when it cannot be read.
bool read_kept_recipients(const std::string& name_file, const std::vector<std::string>& original,
                          std::vector<std::string>& kept);

struct MessageReport {
    std::string queue_id;
    std::string client;
    std::string sender;
    std::size_t recipients = 0;
    std::string verdict;
    std::string filter;  // FilterRun.detail, or why the filter did not run
    double seconds = 0;
};
std::string message_report(const MessageReport& report);

// The filter beside the running program.
std::string default_filter_path();

// `filter` with its links resolved, as /proc/self/exe names a running
// filter; empty with `error` set when it is missing or not executable.
std::string resolved_filter(const std::string& filter, int& error);

}  // namespace vorlix::adapter
