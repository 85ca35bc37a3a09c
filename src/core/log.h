// NAME
//   log - the filter log, the error log and standard output
// SYNOPSIS
//   Logs, set_log_paths, filter_line, filter_line_always, error_line,
//   error_line_always
// DESCRIPTION
//   The filter log "vorlix.log" is the running account of every message,
//   the error log "vorlix_error.log" one entry per file or memory failure.
//   Both are appended to in text mode (LF stored as CR LF), one open per
//   entry. `Log` switches the filter log and `Log_errors` the error log;
//   until the settings are read, `Log_errors` counts as 1 and the error log
//   is "vorlix_error.log" in the current directory. A log that cannot be
//   opened drops its line; the run goes on.
// DIAGNOSTICS
//   set_log_paths writes "Log Path ... does not exist!" whatever
//   `Log_errors` says.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "core/format.h"
#include "settings/settings.h"

namespace vorlix {

struct Logs {
    std::string filter_path = "vorlix.log";
    std::string error_path = "vorlix_error.log";
    TimeText time_text;      // 25 characters, LF included: the run's timestamp
    bool log = false;        // `Log`
    bool log_errors = true;  // `Log_errors`
};

// Fills both paths from `Log_directory` (joined with '/'), or from the
// current directory.
void set_log_paths(Logs& logs, const Settings& settings, const std::string& current_directory);

void filter_line(const Logs& logs, std::string_view text);  // when `Log`
void filter_line_always(const Logs& logs, std::string_view text);
void error_line(const Logs& logs, std::string_view text);  // when `Log_errors`
void error_line_always(const Logs& logs, std::string_view text);

}  // namespace vorlix
