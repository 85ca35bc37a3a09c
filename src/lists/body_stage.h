// NAME
//   body_stage - the body checks and the body list
// SYNOPSIS
//   body_stage(context)
// DESCRIPTION
//   Runs only with `Body_Scan` set and a body list found: an empty or short
//   body scores, a base64 body is decoded in memory, a direct link to a
//   numeric IPv4 address scores `IP_link`, and the body list's lines score
//   the body. With `Stop` set the list is read only while the total stays
//   below `Trigger_Value`; with `Stop` zero every line is read. A total
//   above `Trigger_Value` refuses the message; any other total goes on to
//   the final verdict.
// DIAGNOSTICS
//   Filter log: "Direct IP-Link[...]" (with `Log`), "BScore : ..." score
//   lines (with `Log`; with `Stop` zero always) and the "Total Score"
//   lines where the total first passes the trigger. A line that cannot be
//   read writes "Error in file Body on Line ..." to the error log, always.
#pragma once

#include "core/context.h"

namespace vorlix {

StageResult body_stage(RunContext& context);

}  // namespace vorlix
