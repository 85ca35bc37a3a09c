// NAME
//   run - one run of the filter, from the command line to the exit code
// SYNOPSIS
//   run_filter(argc, argv)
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

namespace vorlix {

// `argv` as main receives it: the program's name, then `argc` - 1 arguments.
int run_filter(int argc, const char* const* argv);

}  // namespace vorlix
