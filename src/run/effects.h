// NAME
//   effects - every change that a run makes outside its own memory
// SYNOPSIS
//   RunEffects, real_effects()
// DESCRIPTION
//   A run reads its inputs (settings, name file, message, lists, relation
//   file) itself, but every change it makes goes through one RunEffects
//   record that the caller of run_filter hands in:
//     append_logs        the run's log blocks, each appended to its file
//                        with one write, once, when the run ends
//     replace_name_file  the `relations rewrite` and the rewrite of the
//                        all-bypassed case: the new name file, as stored
//                        (CR LF line ends); returns 0 or errno
//     cut_list_lines     the list-line cut of the message file, whose
//                        header is its first `header_end` bytes; returns 0
//                        (also when the header has no "List-" line and
//                        the file is left untouched) or errno
//     record_rejection   the `bombing record`: the tracking file and the
//                        temporary blacklists (see bombing/tracker.h)
//     record_on_server   the `bombing record` on a tracking server and the
//                        temporary blacklists (see bombing/server_tracker.h)
//     copy_file          a debug copy: the bytes of `source` onto `target`
//     delete_file        the `debug cleanup` of one copy
//   real_effects() fills the record with the operations of a real run. A
//   caller that wants a run to touch nothing (an explanation of what a run
//   would do, a fuzz target) fills it with recorders instead; every member
//   must be set. The effects are called in the order in which the run
//   reaches them, except append_logs, which is called last, exactly once,
//   whatever ended the run. The run's verdict does not depend on the
//   effects beyond the results that they return.
// DIAGNOSTICS
//   The effects write no log lines themselves; the run turns their
//   results into its error lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bombing/server_tracker.h"
#include "bombing/tracker.h"
#include "core/log.h"

namespace vorlix {

struct RunEffects {
    std::function<void(const std::vector<LogBlock>& blocks)> append_logs;
    std::function<int(const std::string& path, std::string_view bytes)> replace_name_file;
    std::function<int(const std::string& path, std::uint64_t header_end)> cut_list_lines;
    std::function<TrackingResult(const TrackingKeys& keys, std::int32_t Bann_Time,
                                 std::int32_t Bombing_Amount, std::int32_t Bombing_time)>
        record_rejection;
    std::function<void(const std::string& source, const std::string& target)> copy_file;
    std::function<void(const std::string& path)> delete_file;
    std::function<ServerRecord(const TrackingServerSettings& server, const TrackingKeys& keys,
                               std::int32_t Bann_Time, std::int32_t Bombing_Amount,
                               std::int32_t Bombing_time)>
        record_on_server;
};

const RunEffects& real_effects();

}  // namespace vorlix
