// NAME
//   debug_copies - copies of the input files for replaying a message
// SYNOPSIS
//   make_debug_copies(context, effects), debug_cleanup(context, effects)
// DESCRIPTION
//   With `debug` set and no "namefile1" in the current directory, the name
//   file and the message file are copied there as "namefile1" and
//   "messagefile1", and the outcomes that clean up delete them again; when
//   "namefile1" is already there, `debug` counts as 0 for the run. With
//   `copy_message` set, both are copied on every run and never deleted.
//   The copies are plain byte copies; no command interpreter is involved.
#pragma once

#include "core/context.h"
#include "run/effects.h"

namespace vorlix {

void make_debug_copies(RunContext& context, const RunEffects& effects);
void debug_cleanup(const RunContext& context, const RunEffects& effects);

}  // namespace vorlix
