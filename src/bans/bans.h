// NAME
//   bans - the ban consumer: from the filter's blacklist files to tables
// SYNOPSIS
//   bans_options(), run_bans(args)
// DESCRIPTION
//   One pass: read the four temporary blacklist files of the state
//   directory from where the last pass stopped (from their start again
//   when a file was replaced or shortened), keep the bans younger than
//   Bann_Time hours, write the tables (ban_tables) and the state into the
//   table directory, each as a whole file renamed into place, only when
//   its content changed. Meant to run every minute; a pass with nothing
//   new changes nothing. The table directory must belong to the user that
//   runs the pass and be writable by nobody else; nothing in it is reached
//   through a link.
// DIAGNOSTICS
//   Exit 0 after a pass; exit 1 after a pass that skipped a malformed
//   record or an unreadable ban file (each named on standard error; the
//   rest was read, bans expired and the tables written) or could not write
//   a table (each table is replaced whole or not at all); exit 2, with no
//   pass, for a wrong command line, a state directory that does not exist
//   or a table directory that is refused.
#pragma once

#include <string>
#include <vector>

#include "adapter/options.h"

namespace vorlix::bans {

const std::vector<adapter::OptionSpec>& bans_options();
int run_bans(const std::vector<std::string>& args);

}  // namespace vorlix::bans
