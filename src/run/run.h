// NAME
//   run - one run of the filter, from the command line to the exit code
// SYNOPSIS
//   run_filter(arguments)
// DESCRIPTION
//   Start-up (clock, directories, settings, debug copies, log paths), then
//   the stages in their fixed order, each under its switch: name file,
//   recipient relations, message and header scan, address list, key check,
//   sender-name list, subject list, body stage, final verdict. The first
//   stage that reaches a verdict ends the run through finish_run.
// DIAGNOSTICS
//   Exit codes 0, 1 and 3 only; any unexpected failure gives 0, after an
//   "internal_error" line in the error log when possible.
#pragma once

#include <string>
#include <vector>

namespace vorlix {

int run_filter(const std::vector<std::string>& arguments);

}  // namespace vorlix
