// NAME
//   ban_state - what the ban consumer remembers between its runs
// SYNOPSIS
//   BanKind, ban_files, BanState, parse_ban_state(text), ban_state_text(state),
//   merge_ban(state, kind, record), expire_bans(state, now, hours),
//   stream_entry_id(text)
// DESCRIPTION
//   For each blacklist file: its identity (device, inode) and how far it
//   has been read; and every ban still in force, by kind and key, with the
//   latest time at which the filter banned it; and the id of the last ban
//   read from the tracking server's stream. Nothing else: a record read
//   once is kept only as the ban it gives. The state is a small text file,
//   one item a line; in a key, every byte that is not a printable ASCII
//   character other than "%" is written "%" and two hex digits, so that any
//   byte of a key survives. A ban is in force while its age in whole hours
//   (the fraction dropped, as the filter counts ages) is below Bann_Time.
// DIAGNOSTICS
//   A state file that cannot be parsed gives an empty state: every file is
//   then read again from its start, which gives the same bans.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "bans/ban_file.h"

namespace vorlix::bans {

enum class BanKind { client_address, client_name, sender, client_prefix };

struct BanFile {
    BanKind kind;
    std::string_view file;  // in the state directory
    std::string_view tag;   // in the state file
};

inline constexpr std::array<BanFile, 4> ban_files = {{
    {BanKind::client_address, "blacklist_temp", "address"},
    {BanKind::client_name, "blacklist_domain_temp", "name"},
    {BanKind::sender, "blacklist_sender_temp", "sender"},
    {BanKind::client_prefix, "blacklist_ipv6_temp", "prefix"},
}};

struct FileMark {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t offset = 0;
};

struct BanState {
    std::map<std::string, FileMark> files;                   // by file name
    std::map<std::pair<BanKind, std::string>, double> bans;  // latest ban time
    std::string published_after;  // the stream entry read last; empty: none yet
};

BanState parse_ban_state(std::string_view text);
std::string ban_state_text(const BanState& state);

// Whether `text` is the id of a stream entry: MILLISECONDS-SEQUENCE, both
// decimal.
bool stream_entry_id(std::string_view text);

void merge_ban(BanState& state, BanKind kind, const BanRecord& record);
void expire_bans(BanState& state, double now, std::int32_t hours);

}  // namespace vorlix::bans
