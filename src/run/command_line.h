// NAME
//   command_line - the filter's own --help and --version
// SYNOPSIS
//   is_info_request, answer_info_request
// DESCRIPTION
//   A mail server starts the filter with one or two file names. Only a
//   command line made of nothing but "--help" or "--version" asks the
//   filter about itself: the usage or the version goes to standard output
//   and the run ends with exit code 0 before any file is touched. With a
//   second argument, "--help" is a file name like any other.
// DIAGNOSTICS
//   None; a failed write to standard output is ignored.
#pragma once

#include <string>
#include <vector>

namespace vorlix {

bool is_info_request(const std::vector<std::string>& arguments);

// Prints the usage or the version for `arguments` (an info request);
// returns the exit code, 0.
int answer_info_request(const std::vector<std::string>& arguments);

}  // namespace vorlix
