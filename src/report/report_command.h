// NAME
//   report_command - vorlix-report: a summary of the filter log
// SYNOPSIS
//   run_report(args, out, err)
// DESCRIPTION
//   vorlix-report [--since WHEN] [--until WHEN] [--top N] [--html FILE] [FILE...]
//   reads each FILE (a filter log, with its rotated copies beside it; a
//   directory stands for the vorlix.log in it; no FILE: vorlix.log in the
//   current directory) and prints the summary of the messages in the
//   period to `out`; --html also writes it as one HTML page.
// DIAGNOSTICS
//   Exit 0; 1 when a file could not be read (the rest is reported, each
//   failure is a line on `err`) or the page not written; 2 for a wrong
//   command line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vorlix::report {

int run_report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vorlix::report
