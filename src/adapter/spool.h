// NAME
//   spool - the spool directory of the messages that wait for the filter
// SYNOPSIS
//   SpoolJob, unsafe_directory(path), prepare_spool(dir), open_spool_job(dir),
//   remove_spool_job(job), remove_own_spool_files(dir)
// DESCRIPTION
//   Every message gets two files of its own in the spool directory (the
//   state directory's "spool"): "<pid>-<id>.names" and "<pid>-<id>.msg",
//   created exclusively (never through a link), mode 0600; the milter
//   hands a pair on to a later message once its message is done
//   (spool_pool.h). The pid in the name tells whose they are:
//   prepare_spool creates the directory (mode 0700) and removes every
//   file whose process is gone, so that a crashed or killed program leaves
//   nothing that the next start does not clear (the filter clears its own
//   temporary files); remove_own_spool_files removes the calling process's
//   own, for a daemon that stops. Programs that share the directory never
//   remove each other's live files. Both the state directory and the spool
//   must be real directories of the running user that neither group nor
//   others can write: another user who could plant a link there could make
//   the cleanup remove files elsewhere, or the messages land elsewhere.
// DIAGNOSTICS
//   unsafe_directory and prepare_spool return "" or a line that names the
//   directory and what is wrong with it (a link, another owner, writable by
//   group or others, or errno's text); open_spool_job gives no job and sets
//   `error` to errno when the files cannot be created.
#pragma once

#include <optional>
#include <string>

#include "platform/fd.h"

namespace vorlix::adapter {

struct SpoolJob {
    std::string name_file;
    std::string message_file;
    platform::Fd names;  // both open for writing, at their start
    platform::Fd message;
};

// "" when `path` is a directory of the running user that only it can write.
std::string unsafe_directory(const std::string& path);
// Checks the state directory and its spool, creates the spool when missing.
std::string prepare_spool(const std::string& dir);
std::optional<SpoolJob> open_spool_job(const std::string& dir, int& error);
void remove_spool_job(const SpoolJob& job);
void remove_own_spool_files(const std::string& dir);

}  // namespace vorlix::adapter
