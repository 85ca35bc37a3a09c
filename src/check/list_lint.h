// NAME
//   list_lint - the list files and the relation file as the filter reads
//   them
// SYNOPSIS
//   lint_lists(context, settings_file, findings),
//   lint_relations(context, settings_file, findings)
// DESCRIPTION
//   Each list whose stage is switched on is located as the run locates it
//   and divided into lines as the run divides it; each line goes through
//   the run's own line preparation and matcher against an empty sender or
//   text, so that a line the run reports as a line error whatever the
//   message is reported here with the same line number. Scores of 0 and
//   -1 are reported (0 is a line error; -1 is the line-error result, so
//   such a line never adds), as are operators that are no operators and
//   markers that can never act. The relation file is read when
//   `check_relations` is set: it must end with a line that begins with
//   "[", its lines must end with CR LF, and its entry lines must stand
//   one empty line apart.
// DIAGNOSTICS
//   Findings only. The context needs the settings and both directories.
#pragma once

#include "check/finding.h"
#include "check/settings_lint.h"
#include "core/context.h"

namespace vorlix {

void lint_lists(const RunContext& context, const SettingsFile& settings_file, Findings& findings);
void lint_relations(const RunContext& context, const SettingsFile& settings_file,
                    Findings& findings);

}  // namespace vorlix
