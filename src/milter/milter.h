// NAME
//   milter - the filter inside the SMTP session, through libmilter
// SYNOPSIS
//   milter_options(), run_milter(args)
// DESCRIPTION
//   A daemon for Postfix (smtpd_milters) and Sendmail. Per SMTP message it
//   collects the client address and name, HELO, MAIL FROM, every RCPT TO,
//   the header and the body into a name file and a message file in the
//   spool, runs the filter once (a child process per message, with a
//   timeout), and answers at the end of the message by the reply table:
//   deliver accepts; deliver-rewritten removes the recipients that the
//   rewritten name file no longer lists; refuse rejects with 550 5.7.1
//   (or tags, or discards); a failed filter accepts or tempfails. When the
//   filter cut the message's List- lines, those header fields are deleted.
//   Clients in the skipped networks, and with --skip-authenticated the
//   authenticated ones, are accepted without filtering; so are messages
//   larger than --max-size. Per-connection state lives in one record
//   handed to each callback (libmilter's private data).
// DIAGNOSTICS
//   One line per message (queue ID, client, sender, recipient count,
//   verdict, how the filter ended, time) to syslog (mail) or standard
//   error. Exit 0 after a clean stop, 1 when it cannot start, 2 for a
//   wrong command line.
#pragma once

#include <string>
#include <vector>

#include "adapter/options.h"

namespace vorlix::milter {

const std::vector<adapter::OptionSpec>& milter_options();
int run_milter(const std::vector<std::string>& args);

}  // namespace vorlix::milter
