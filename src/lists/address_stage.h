// NAME
//   address_stage - the address list and the key check of its entries
// SYNOPSIS
//   address_stage(context), key_check_stage(context)
// DESCRIPTION
//   The address list scores the sender: the lines are taken in order and
//   the first line that scores ends the scan, its score added to the
//   total. A line may carry markers, upper case only: "/NL" refuses a
//   self-addressed message as a loop, "/KEY" names a key that such a
//   message must carry in its body, "/WKEY" a white key that lets any
//   message through unfiltered. The markers of the line on which the scan
//   stopped are handed on in context.markers; the key check then looks for
//   the entry's key in the first 512 body bytes: a missing key refuses
//   self mailing, a white key found accepts the message.
// DIAGNOSTICS
//   Each line that matches or cannot be read writes "AScore : ..." to the
//   filter log (when `Log` is set); a line that cannot be read also writes
//   "Error in file adress, in line ..." to the error log, always. The file
//   itself reports as every list file does.
#pragma once

#include "core/context.h"

namespace vorlix {

StageResult address_stage(RunContext& context);
StageResult key_check_stage(RunContext& context);

}  // namespace vorlix
