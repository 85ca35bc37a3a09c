// NAME
//   address_stage - the address list and the key check of its entries
// SYNOPSIS
//   address_stage(context), key_check_stage(context),
//   prepare_address_line(line, self_addressed, refuse_self_adressing),
//   address_entry_key(line, marker)
// DESCRIPTION
//   The address list scores the sender: the lines are taken in order and
//   the first line that scores ends the scan, its score added to the
//   total. A line may carry markers, upper case only: "/NL" refuses a
//   self-addressed message as a loop, "/KEY" names a key that such a
//   message must carry in its body, "/WKEY" a white key that lets any
//   message through unfiltered. The markers of the line on which the scan
//   stopped are handed on in context.markers; the key check then looks for
//   the entry's key in the first 512 body bytes: a missing key refuses
//   self mailing, a white key found accepts the message.
// DIAGNOSTICS
//   Each line that matches or cannot be read writes "AScore : ..." to the
//   filter log (when `Log` is set); a line that cannot be read also writes
//   "Error in file adress, in line ..." to the error log, always. The file
//   itself reports as every list file does.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/find.h"

namespace vorlix {

// Where the markers of one address line stand, as read (not_found when
// absent).
struct AddressLineMarkers {
    std::size_t no_loop = not_found;
    std::size_t key = not_found;  // "/KEY" or "/WKEY"
    bool white = false;           // the key marker is "/WKEY"
};

// What the scan does to a line before it is matched: finds its markers,
// ends the line before a key marker (after the nearest letter or digit)
// and folds the whole line to lower case.
AddressLineMarkers prepare_address_line(std::span<char> line, bool self_addressed,
                                        bool refuse_self_adressing);

// The `entry key`: the text between the first double quote after the
// marker at `marker` and the next one, within the line; absent when the
// line has no such pair.
std::optional<std::string> address_entry_key(std::string_view line, std::size_t marker);

StageResult address_stage(RunContext& context);
StageResult key_check_stage(RunContext& context);

}  // namespace vorlix
