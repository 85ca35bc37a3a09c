// NAME
//   ban_tables - the tables that the mail server and the firewall load
// SYNOPSIS
//   TableSettings, BanTable, ban_tables(state, now, settings)
// DESCRIPTION
//   From the bans in force: a Postfix cidr table of client addresses
//   ("192.0.2.7 REJECT text", for check_client_access cidr:), two tables
//   ready for postmap of client names and of senders ("key REJECT text",
//   for check_client_access and check_sender_access hash:), and an
//   nftables file that `nft -f` loads: it creates the table and the set
//   when they are missing, empties the set and adds every banned address
//   with the time its ban has left. A key that such a table cannot hold
//   (an address that is not a dotted quad, a name or sender with a blank
//   or a control character in it) is left out.
// DIAGNOSTICS
//   None.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bans/ban_state.h"

namespace vorlix::bans {

struct TableSettings {
    std::int32_t hours = 24;  // Bann_Time
    std::string reject_text;
    std::string nft_family = "inet";
    std::string nft_table = "vorlix";
    std::string nft_set = "banned";
};

struct BanTable {
    std::string file;
    std::string text;
};

std::vector<BanTable> ban_tables(const BanState& state, double now, const TableSettings& settings);

}  // namespace vorlix::bans
