// NAME
//   server_tracker - the bombing record on a tracking server shared by
//   several mail servers
// SYNOPSIS
//   TrackingServerSettings, ServerKey, server_keys(keys),
//   record_with_script(connection, keys, now, Bombing_Amount,
//   Bombing_time, banned, failure), ServerRecord, record_on_server(...)
// DESCRIPTION
//   With `Tracking_Server` set, a rejection is counted on the first server
//   of the list that answers, by one server-side script for all of the
//   run's keys at once (tracking_script.lua): the same walk, count, ban
//   and removal as the tracking file gives, each key expiring
//   `Bombing_time` hours after its last time. The script runs alone on the
//   server, so runs on any number of hosts lose no update and never ban
//   twice for one count. It is called by its digest (EVALSHA) and sent
//   whole (EVAL) only when the server does not know it yet.
//   The keys on the server are binary-safe strings:
//     vorlix:track:ip:A.B.C.D        the client address
//     vorlix:track:ipv6:PREFIX/LEN   an IPv6 client's prefix in its place
//                                    ("2001:db8:1:2::/64"), banned to
//                                    blacklist_ipv6_temp
//     vorlix:track:domain:TEXT       the text after the address in the
//                                    name file's first line
//     vorlix:track:sender:TEXT       the sender
//   each a list of the times (decimal seconds since 1970) of the key's
//   recent rejections, oldest first. Every ban is published on the
//   stream vorlix:bans (about its last 100000 entries are kept), one
//   entry per ban with the fields "file" (the ban file of the key, as
//   blacklist_temp), "key" (the key as that file holds it, "[10.0.0.1]")
//   and "time" (the run's clock), for the ban consumers of every host.
//   record_on_server appends the bans that the script decides to the
//   local ban files as the tracking file's bans are; it touches no
//   tracking file.
// DIAGNOSTICS
//   record_on_server gives whether a server answered and, when none did,
//   the failure of the last one tried (errno; EIO for an error reply),
//   with the clock value that it read first. A list without a usable
//   address fails with EINVAL, a password file that cannot be read with
//   the errno of its open.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "bombing/tracker.h"
#include "store/connection.h"

namespace vorlix {

struct TrackingServerSettings {
    std::string servers;                       // Tracking_Server
    std::optional<std::string> password_file;  // Tracking_Server_Password_File
    std::int32_t timeout_ms = 0;               // Tracking_Server_Timeout; 0 or less: 200
};

// The limit for one server, in milliseconds.
int tracking_server_timeout(std::int32_t Tracking_Server_Timeout);

struct ServerKey {
    std::string name;      // the key on the server
    std::string ban_file;  // where its ban goes
    std::string ban_key;   // the key as the ban file holds it
};

extern const std::string_view published_bans_key;  // "vorlix:bans"

// The run's keys, in the tracker's order: address (or IPv6 prefix),
// domain, sender.
std::vector<ServerKey> server_keys(const TrackingKeys& keys);

// The script on one connection; `banned` gets one flag per key.
bool record_with_script(store::Connection& connection, const std::vector<ServerKey>& keys,
                        std::time_t now, std::int32_t Bombing_Amount, std::int32_t Bombing_time,
                        std::vector<bool>& banned, store::Failure& failure);

struct ServerRecord {
    bool answered = false;
    store::Failure failure;  // when no server answered
    std::time_t now = 0;     // the clock, read once at the start
    std::array<bool, 3> banned{};
};

ServerRecord record_on_server(const TrackingServerSettings& server, const TrackingKeys& keys,
                              std::int32_t Bann_Time, std::int32_t Bombing_Amount,
                              std::int32_t Bombing_time);

}  // namespace vorlix
