// NAME
//   relations - each recipient's own rules from the relation file
// SYNOPSIS
//   relation_stage(context), relation_lookup(relations, sender, recipient),
//   relation_file_path(context)
// DESCRIPTION
//   With `check_relations` set, every recipient is refused (-1), bypassed
//   (+1, delivered whatever the filter decides) or filtered (0) by the
//   sections of the relation file: the file named by "realtion_file=",
//   else "relation" in the program directory, else "relation" in the
//   current directory. A section line is "[" with the recipient address,
//   blanks and a kind: "NO]" admits only the senders that its entries
//   list, "ALL]" and "]" refuse ("-") or bypass ("+") the senders listed
//   and filter everyone else. Entry lines are a marker and the start of a
//   sender address, one empty line apart; a section counts only when
//   another "[" follows it somewhere later in the file. The stage appends
//   each bypassed recipient to `bypass_part` and each filtered one to
//   `filtered_part`, and ends the run when every remaining recipient is
//   bypassed ("\n", the name file rewritten, exit code 1) or none is left
//   ("No recipients left", exit code 3). Without a relation file every
//   recipient is filtered.
// DIAGNOSTICS
//   A relation file that cannot be opened ("open_relation",
//   "file_handle_relation"), sized ("file_size_relationfile") or buffered
//   ("file_buffer_relation_file") ends the run with an error stop after
//   its error-log line; an empty one ("The file ini is empty.") filters
//   every recipient. A file that breaks the format never is an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"

namespace vorlix {

StageResult relation_stage(RunContext& context);

int relation_lookup(std::string_view relations, std::string_view sender,
                    std::string_view recipient);

// The relation file that the stage would read; none when no place holds a
// readable file.
std::optional<std::string> relation_file_path(const RunContext& context);

}  // namespace vorlix
