// NAME
//   bombing_record - the `bombing record` step of a rejection
// SYNOPSIS
//   bombing_record(context, effects)
// DESCRIPTION
//   When `Mailbombing` is set, counts this rejection for the client
//   address, the text after the address in the name file's first line and
//   the sender in the tracking file, and bans a source that is rejected too
//   often (record_rejection). An IPv6 client is counted by its prefix of
//   `Bombing_IPv6_Prefix` bits instead of its address. With
//   `Tracking_Server` set, the record is made on the first server of the
//   list that answers instead, and the tracking files are not touched
//   (record_on_server); when none answers, it is made in the tracking
//   files. A run records at most one rejection.
//   A record that cannot be made never changes the verdict: after any
//   failure of the tracker the run goes on exactly as after a record.
// DIAGNOSTICS
//   With `Log_errors` set: "%s tracking_server %i \n" (errno of the last
//   server's failure, EIO for an error reply) when no tracking server
//   answered, before the lines of the tracking file; "%s %i, \n" when the
//   tracking file cannot be opened or created, "%s tracking_lock %i \n" (EWOULDBLOCK) when its lock
//   is not taken within the tracker's wait, "%s tracking_write %i \n" when
//   the new file cannot be written, and for a length that cannot be taken
//   "%s %i, \n" with "Unable to determine length of tracking." on standard
//   output. A buffer that cannot be had writes "%s %i, \n" whatever
//   `Log_errors` says.
#pragma once

#include "core/context.h"
#include "run/effects.h"

namespace vorlix {

void bombing_record(RunContext& context, const RunEffects& effects);

}  // namespace vorlix
