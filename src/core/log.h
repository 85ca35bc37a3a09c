// NAME
//   log - the filter log, the error log and standard output
// SYNOPSIS
//   Logs, LogBlock, set_log_paths, filter_line, filter_line_always,
//   error_line, error_line_always, collected
// DESCRIPTION
//   The filter log "vorlix.log" is the running account of every message,
//   the error log "vorlix_error.log" one entry per file or memory failure.
//   Both are only ever appended to, in text mode (LF stored as CR LF).
//   `Log` switches the filter log and `Log_errors` the error log; until the
//   settings are read, `Log_errors` counts as 1 and the error log is
//   "vorlix_error.log" in the current directory.
//   A run does not write its lines at once: it collects them, one block
//   per log file in the order in which the files were first written to,
//   and the driver appends each block with a single write when the run
//   ends (also after an error stop or an internal failure), so that the
//   lines of overlapping runs never mix. The blocks hold the bytes as they
//   are stored. Lines to standard output are never held back.
// DIAGNOSTICS
//   set_log_paths writes "Log Path ... does not exist!" whatever
//   `Log_errors` says. A log that cannot be opened when the blocks are
//   written drops its block; the run's verdict stands.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "settings/settings.h"

namespace vorlix {

struct LogBlock {
    std::string path;
    std::string bytes;  // as stored: every LF written as CR LF
};

struct Logs {
    std::string filter_path = "vorlix.log";
    std::string error_path = "vorlix_error.log";
    TimeText time_text;      // 25 characters, LF included: the run's timestamp
    bool log = false;        // `Log`
    bool log_errors = true;  // `Log_errors`
    // The run's lines so far. Adding a line does not change where the logs
    // are, so the writers below take the Logs as const.
    mutable std::vector<LogBlock> blocks;
};

// The error log of the start of the run: "vorlix_error.log" in the current
// directory, named by the directory's full path so that it is the same
// block as the error log that set_log_paths gives without a
// `Log_directory`.
void set_early_error_log(Logs& logs, const std::string& current_directory);

// Fills both paths from `Log_directory` (joined with '/'), or from the
// current directory.
void set_log_paths(Logs& logs, const Settings& settings, const std::string& current_directory);

void filter_line(const Logs& logs, std::string_view text);  // when `Log`
void filter_line_always(const Logs& logs, std::string_view text);
void error_line(const Logs& logs, std::string_view text);  // when `Log_errors`
void error_line_always(const Logs& logs, std::string_view text);

// The bytes collected so far for the log at `path`; empty when none.
std::string_view collected(const Logs& logs, const std::string& path);

}  // namespace vorlix
