// NAME
//   body_stage - the body checks and the body list
// SYNOPSIS
//   body_stage(context)
// DESCRIPTION
//   Runs only with `Body_Scan` set and a body list found: an empty or short
//   body scores, a base64 body is decoded in memory, a direct link to a
//   numeric IPv4 address scores `IP_link`, and the body list's lines score
//   the body. A total above `Trigger_Value` refuses the message.
#pragma once

#include "run/context.h"

namespace vorlix {

StageResult body_stage(RunContext& context);

}  // namespace vorlix
