// NAME
//   cut_list_lines - removes the mailing-list header lines of a passed message
// SYNOPSIS
//   cut_list_lines(context)
// DESCRIPTION
//   With `remove_list_lines` set, the message file is rewritten without its
//   header from the first line that begins with "List-" to the end of the
//   header: the bytes before that line, CR LF, and the body exactly as it
//   is in the file. The rewrite never leaves a half-written file.
// DIAGNOSTICS
//   Returns false when the run must end with an error stop: the message
//   file could not be rewritten and `Log_errors` is set ("open_message_file").
#pragma once

#include "run/context.h"

namespace vorlix {

bool cut_list_lines(RunContext& context);

}  // namespace vorlix
