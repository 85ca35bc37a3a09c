// NAME
//   published_bans - the bans that every host publishes on the tracking
//   server
// SYNOPSIS
//   read_published_bans(settings, state_dir, intake)
// DESCRIPTION
//   With `Tracking_Server` set in the filter's vorlix.ini, the filter of
//   every host publishes each ban that it decides on the server's stream
//   vorlix:bans. A pass reads the entries after the last one that it read
//   (BanState::published_after; every entry that the stream still holds
//   on the first pass), from the first server of the list that answers,
//   as the filter would reach it (`Tracking_Server_Password_File`, a
//   relative name meaning a file of the state directory, the filter's
//   current directory; `Tracking_Server_Timeout` for each reply), and
//   hands each ban to the intake as a record of the ban file that its
//   "file" field names, with its "key" and "time". The bans that this host
//   published come back this way too; merging gives them once.
//   Entry ids grow with the server's clock, so a stream that was lost and
//   started again (a server without persistence) is read on from the same
//   place.
// DIAGNOSTICS
//   An entry that cannot be used (a ban file that is not one of the four,
//   a time that is not a number, a key that the intake refuses) is
//   skipped with a line; the next entries are read. When no server of the
//   list answers, a line says why and the pass counts it as a skip; the
//   next pass reads on from the same entry.
#pragma once

#include <string>

#include "bans/ban_intake.h"
#include "settings/settings.h"

namespace vorlix::bans {

void read_published_bans(const Settings& settings, const std::string& state_dir, BanIntake& intake);

}  // namespace vorlix::bans
