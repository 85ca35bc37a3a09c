// NAME
//   bans - the ban consumer: from the filter's blacklist files to tables
// SYNOPSIS
//   bans_options(), run_bans(args)
// DESCRIPTION
//   One pass: read the three temporary blacklist files of the state
//   directory from where the last pass stopped (from their start again
//   when a file was replaced or shortened), keep the bans younger than
//   Bann_Time hours, write the tables (ban_tables) and the state, each as
//   a whole file renamed into place, a table only when its content
//   changed. Meant to run every minute; a pass with nothing new changes
//   nothing.
// DIAGNOSTICS
//   Exit 0 after a pass; exit 1 with a line on standard error for a
//   malformed ban file (then no table and no state is changed) or a table
//   that cannot be written (each table is replaced whole or not at all);
//   exit 2 for a wrong command line.
#pragma once

#include <string>
#include <vector>

#include "adapter/options.h"

namespace vorlix::bans {

const std::vector<adapter::OptionSpec>& bans_options();
int run_bans(const std::vector<std::string>& args);

}  // namespace vorlix::bans
