// NAME
//   finish_run - the outcome procedure that every verdict goes through
// SYNOPSIS
//   finish_run(context, effects, outcome, verdict_text), error_stop(),
//   outcome_verdict(outcome)
// DESCRIPTION
//   finish_run writes the verdict lines (the runtime line first when
//   `log_runtime` is set), makes the bombing record and the debug cleanup
//   where the outcome calls for them, rewrites the name file when
//   `check_relations` is set (the bypassed recipients alone for a refused
//   message, the bypassed and then the filtered recipients for a passed
//   one), cuts the "List-" lines of a passed message, and gives the exit
//   code: 0 deliver, 1 deliver to the rewritten name file, 3 refuse. With
//   `check_relations` set, a refusal that bypasses no recipient gives 3
//   (the name file is still rewritten, the message is not cut). Every
//   change outside the run goes through `effects`.
// DIAGNOSTICS
//   A failed name-file rewrite writes "rewrite_name_file" to the error log
//   and gives 0; so does a failure of the cut (with `Log_errors` set). A
//   bombing record that cannot be made changes nothing in the outcome.
#pragma once

#include <string>

#include "core/context.h"
#include "run/effects.h"

namespace vorlix {

constexpr int exit_deliver = 0;
constexpr int exit_rewritten = 1;
constexpr int exit_refuse = 3;

int finish_run(RunContext& context, const RunEffects& effects, Outcome outcome,
               const std::string& verdict_text);

// The verdict kind of an outcome, as finish_run's table gives it.
Verdict outcome_verdict(Outcome outcome);

// The run ends at once and the mail server delivers the message unfiltered.
inline int error_stop() {
    return exit_deliver;
}

}  // namespace vorlix
