// NAME
//   bombing_record - the `bombing record` step of a rejection
// SYNOPSIS
//   bombing_record(context, effects)
// DESCRIPTION
//   When `Mailbombing` is set, counts this rejection for the client
//   address, the text after the address in the name file's first line and
//   the sender in the tracking file, and bans a source that is rejected too
//   often (record_rejection). A run records at most one rejection.
// DIAGNOSTICS
//   Returns false when the tracking file cannot be opened or created: the
//   run must then end with an error stop (exit code 0).
#pragma once

#include "core/context.h"
#include "run/effects.h"

namespace vorlix {

bool bombing_record(RunContext& context, const RunEffects& effects);

}  // namespace vorlix
