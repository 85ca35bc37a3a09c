// NAME
//   ban_tables - the tables that the mail server and the firewall load
// SYNOPSIS
//   TableSettings, ban_table_files, ban_table(file, state, now, settings),
//   nft_timeout_limit
// DESCRIPTION
//   From the bans in force, one text per file of ban_table_files:
//   - client_access.cidr: a Postfix cidr table of client addresses and
//     IPv6 prefixes ("192.0.2.7 REJECT text", "2001:db8:1:2::/64 REJECT
//     text"), for check_client_access cidr:;
//   - client_name_access.regexp: a Postfix regexp table with one anchored
//     pattern per client name ("/^mail\.example\.net$/ REJECT text"), for
//     check_client_access regexp:, which matches that name alone;
//   - sender_access: senders ("user@example.org REJECT text"), ready for
//     postmap, for check_sender_access hash:;
//   - vorlix.nft: a file that `nft -f` loads: it creates the table and the
//     sets (addresses, and IPv6 prefixes in `<set>6`) when they are
//     missing, empties them and adds every ban with the time it has left.
//   A key that such a table cannot hold exactly (ban_keys) is left out of
//   it and stays a ban in the state.
// DIAGNOSTICS
//   None.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "bans/ban_state.h"

namespace vorlix::bans {

struct TableSettings {
    std::int32_t hours = 24;  // Bann_Time
    std::string reject_text;
    std::string nft_family = "inet";
    std::string nft_table = "vorlix";
    std::string nft_set = "banned";
};

inline constexpr std::array<std::string_view, 4> ban_table_files = {
    "client_access.cidr", "client_name_access.regexp", "sender_access", "vorlix.nft"};

// Seconds: below 2^32 milliseconds, which every kernel's nftables keeps
// as given (longer bans are given this and renewed by every later pass).
inline constexpr std::int64_t nft_timeout_limit = 4294967;

std::string ban_table(std::string_view file, const BanState& state, double now,
                      const TableSettings& settings);

}  // namespace vorlix::bans
