// NAME
//   server_lint - the settings of the tracking server
// SYNOPSIS
//   lint_tracking_list(settings_file, findings),
//   lint_tracking_server(context, settings_file, user, findings)
// DESCRIPTION
//   Reports what keeps the bombing record from the tracking server that
//   `Tracking_Server` names: addresses that do not parse (each is left out
//   of the list), a list without a usable address, a server that is never
//   asked because `Mailbombing` is off; and of the password file
//   (`Tracking_Server_Password_File`): that it is missing, that the
//   filter's user cannot read it, that other users may read it (it should
//   be readable by the filter's user alone), and that its first line is
//   empty (no password is sent). A password file without a server list is
//   a note. lint_tracking_list reports on the list (with the settings'
//   lines), lint_tracking_server on the password file (with the files).
//   Nothing here asks a server; vorlix-check --ping does.
#pragma once

#include "check/finding.h"
#include "check/settings_lint.h"
#include "core/context.h"
#include "platform/user_access.h"

namespace vorlix {

void lint_tracking_list(const SettingsFile& file, Findings& findings);

void lint_tracking_server(const RunContext& context, const SettingsFile& settings_file,
                          const platform::UserIdentity& user, Findings& findings);

}  // namespace vorlix
