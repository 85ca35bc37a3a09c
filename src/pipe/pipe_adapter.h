// NAME
//   pipe_adapter - the filter as a Postfix after-queue content filter
// SYNOPSIS
//   pipe_options(), run_pipe(args, input_fd)
// DESCRIPTION
//   pipe(8) starts the adapter once per message with the envelope on the
//   command line (-a client address, -n client name, -h HELO, -f sender,
//   -- recipients) and the message on standard input. The adapter spools
//   the name file and the message file, runs the filter and answers:
//   deliver re-injects to every recipient, deliver-rewritten to those that
//   the rewritten name file still lists, refuse discards the message (no
//   bounce to a sender that may be forged). Re-injection runs
//   `sendmail -G -i -f SENDER -- RECIPIENTS` without a shell, from the
//   message file as the filter left it (List- lines cut).
// DIAGNOSTICS
//   Exit 0 when the message was re-injected or discarded; exit 75
//   (EX_TEMPFAIL) on any failure of the adapter itself or of sendmail, and
//   for a failed filter with --on-failure tempfail, so that Postfix keeps
//   the message and tries again; exit 65 (EX_DATAERR), so that Postfix
//   returns the message to its sender, for a sender or recipient argument
//   that holds a CR or an LF, which is never given to sendmail. One line
//   per message to syslog (mail) or standard error.
#pragma once

#include <string>
#include <vector>

#include "adapter/options.h"

namespace vorlix::pipe {

const std::vector<adapter::OptionSpec>& pipe_options();
int run_pipe(const std::vector<std::string>& args, int input_fd);

}  // namespace vorlix::pipe
