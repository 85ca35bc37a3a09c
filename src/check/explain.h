// NAME
//   explain - what the filter would do with one message, without doing it
// SYNOPSIS
//   explain_message(files, places, out)
// DESCRIPTION
//   Runs the filter's own stages on the message (two-argument mode with a
//   name file and a message file, message-only mode with one file) with
//   every effect of the run turned into a recorder: no log is appended, no
//   name file rewritten, no "List-" line cut, no tracking or ban record
//   made, no debug copy made or removed. It prints, one item per line:
//     envelope: ip line "...", helo "...", sender "...", self-addressed N
//     envelope recipient: "..."
//     message: sender "...", subject "...", from "..."
//     line FILE:N: result R, operator "O", pattern "P", total T
//     scan FILE: stopped after line N (REASON) | read to the end, N lines
//     stage NAME: RESULT, total T
//     verdict: KIND (OUTCOME)
//     exit code: N
//   and then each effect that a real run would have had:
//     effect: copy FROM to TO
//     effect: delete FILE
//     effect: bombing record for client A.B.C.D, text "...", sender "..."
//     effect: replace the name file FILE:   then "  | " and each line
//     effect: cut the List- lines of FILE
//     effect: append to FILE:      then "  | " and each line, CR LF removed
//   Values from the input are shown in double quotes with every byte
//   outside printable ASCII (and the quote and the backslash) as \xHH.
// DIAGNOSTICS
//   Gives the exit code that the real run would give. A settings file that
//   is missing or empty is not explained (a run would write it): the
//   result is then -1 after a line that says so.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "run/run.h"

namespace vorlix {

int explain_message(const std::vector<std::string>& files, const RunPlaces& places,
                    std::ostream& out);

}  // namespace vorlix
