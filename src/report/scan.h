// NAME
//   scan - one log file read into a tally
// SYNOPSIS
//   scan_log(path, period, tally, last_time)
// DESCRIPTION
//   A large plain log is mapped into memory and divided into parts that
//   begin at a run's timestamp, so that each part starts a block of its
//   own; the parts are parsed on several threads, each into a tally of its
//   own, and the tallies are added in order. A compressed or small log is
//   read as a stream. `last_time` carries the time of the last block from
//   one file to the next (for blocks without a time of their own).
// DIAGNOSTICS
//   Returns an empty text, or what failed; the lines read before a
//   failure are counted.
#pragma once

#include <string>

#include "report/log_parser.h"
#include "report/tally.h"

namespace vorlix::report {

std::string scan_log(const std::string& path, const Period& period, Tally& tally,
                     TimeKey& last_time);

}  // namespace vorlix::report
