// NAME
//   access_lint - what the filter's user must be allowed to read and write
// SYNOPSIS
//   lint_access(context, settings_file, user, findings)
// DESCRIPTION
//   The filter runs as the mail server's user. It must read the settings
//   file (and be able to create it in the program directory when it is
//   missing, or fill it when it is empty), read every list file of a
//   stage that is switched on and the relation file when relations are
//   checked, and write both logs in the log directory (each log file when
//   it exists, else the directory); with `Mailbombing` it writes the
//   tracking file and the temporary blacklists in the current directory,
//   with `debug` or `copy_message` the copies of the input files there.
//   Every directory on the way must allow the user to pass.
// DIAGNOSTICS
//   Findings only: an error for a file whose loss changes verdicts
//   (settings, lists, relations), a warning for one whose loss only loses
//   lines or records (logs, tracking, copies).
#pragma once

#include "check/finding.h"
#include "check/settings_lint.h"
#include "core/context.h"
#include "platform/user_access.h"

namespace vorlix {

void lint_access(const RunContext& context, const SettingsFile& settings_file,
                 const platform::UserIdentity& user, Findings& findings);

}  // namespace vorlix
