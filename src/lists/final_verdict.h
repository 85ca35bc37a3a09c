// NAME
//   final_verdict - the verdict of a run that no stage has ended
// SYNOPSIS
//   final_verdict(context)
// DESCRIPTION
//   A total above `Trigger_Value` refuses the message, any other total
//   (one equal to the trigger included) passes it. The verdict line is
//   written whatever `Log` holds, unless a "Total Score" line was written
//   already.
// DIAGNOSTICS
//   "Total Score : %i \nMessage keept" or "... Message rejected" in the
//   filter log; nothing when a verdict line was written before.
#pragma once

#include "core/context.h"

namespace vorlix {

StageResult final_verdict(RunContext& context);

}  // namespace vorlix
