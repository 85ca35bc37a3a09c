// NAME
//   ban_intake - where each source of bans hands its records to a pass
// SYNOPSIS
//   BanIntake, BanIntake::take(kind, record), BanIntake::skip(source, line),
//   read_ban_file(state_dir, file, intake)
// DESCRIPTION
//   A pass gathers bans from its sources (the filter's blacklist files;
//   any further source hands its records to the same intake) into one
//   BanState. take checks a record before it becomes a ban: its time is
//   not later than a day after the clock of this pass; a client address
//   is a dotted quad without leading zeros, an IPv6 prefix is masked and
//   in its canonical text. An empty key, and the address [0.0.0.0] (a
//   client whose address the filter could not read), are passed over
//   quietly. Senders and client names are taken whatever they hold: the
//   tables decide which of them they can hold.
//   read_ban_file reads the new records of one blacklist file of the state
//   directory, in chunks, from where the last pass stopped (from its start
//   when the file was replaced or shortened), without following a link.
// DIAGNOSTICS
//   Every record or file that cannot be used is counted and gives a line
//   (at most `report_limit` per source, then one line with the rest).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bans/ban_file.h"
#include "bans/ban_state.h"

namespace vorlix::bans {

struct BanIntake {
    static constexpr std::size_t report_limit = 10;

    BanState& state;
    double now = 0;
    std::size_t skipped = 0;
    std::vector<std::string> lines;              // for standard error
    std::map<std::string, std::size_t> unshown;  // by source: skips beyond the limit

    // Why the record cannot be a ban; empty when it was taken or passed over.
    std::string take(BanKind kind, const BanRecord& record);
    void skip(const std::string& source, std::string line);
    // The lines, with one for what each source skipped beyond the limit.
    std::vector<std::string> report() const;
};

void read_ban_file(const std::string& state_dir, const BanFile& file, BanIntake& intake);

}  // namespace vorlix::bans
