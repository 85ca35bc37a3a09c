// NAME
//   pattern_stages - the sender-name list and the subject list
// SYNOPSIS
//   sender_name_stage(context), subject_stage(context)
// DESCRIPTION
//   Every matching line of these lists adds its score, until the file ends
//   or the total reaches `Trigger_Value`; a total above it refuses the
//   message (the subject list only with `Stop` set).
#pragma once

#include "run/context.h"

namespace vorlix {

StageResult sender_name_stage(RunContext& context);
StageResult subject_stage(RunContext& context);

}  // namespace vorlix
