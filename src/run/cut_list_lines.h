// NAME
//   cut_list_lines - removes the mailing-list header lines of a passed message
// SYNOPSIS
//   cut_list_lines(context)
// DESCRIPTION
//   With `remove_list_lines` set, the message file is rewritten without its
//   header from the first line that begins with "List-" to the end of the
//   header: the file's bytes before that line, CR LF in place of the empty
//   line that ended the header, and the body exactly as it is in the file
//   (streamed from the file, whatever the stages did to their copy). The
//   rewrite never leaves a half-written file. Nothing happens when the
//   header scan found no "List-" line.
// DIAGNOSTICS
//   When the message file cannot be opened for reading and writing or
//   rewritten, with `Log_errors` set: "%s open_message_file %i \n" to the
//   error log and false (the run ends with an error stop); with
//   `Log_errors` zero the file stays as it was and the result is true.
#pragma once

#include "core/context.h"

namespace vorlix {

bool cut_list_lines(RunContext& context);

}  // namespace vorlix
