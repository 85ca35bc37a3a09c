// NAME
//   ping - whether the tracking servers answer, and which one is the
//   primary
// SYNOPSIS
//   ping_servers(settings, out)
// DESCRIPTION
//   Asks every address of `Tracking_Server` in order, as a run would (the
//   password file, the database, `Tracking_Server_Timeout`), and prints
//   one line for each:
//     ADDRESS: answers: the primary
//     ADDRESS: answers: a replica of HOST:PORT, read-only: records fail there
//     ADDRESS: answers: the primary at HOST:PORT, named by the sentinel
//     ADDRESS: no answer (tracking_server N): TEXT
//   N is the errno that the error log's tracking_server line would give.
//   A last line names the server that a run makes its record on: the
//   first of the list that answers as a primary (a server that refuses to
//   tell its role is taken for one), or the local tracking file. An
//   address that does not parse is shown with its reason and skipped, as
//   a run skips it.
// DIAGNOSTICS
//   Gives 0 when a run would make its record on a server, 2 when it would
//   make it in the local file (no server answers, none is set, or the
//   password file cannot be read).
#pragma once

#include <ostream>

#include "settings/settings.h"

namespace vorlix {

int ping_servers(const Settings& settings, std::ostream& out);

}  // namespace vorlix
