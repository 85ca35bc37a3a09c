// NAME
//   name_file - reads the envelope from the name file
// SYNOPSIS
//   read_envelope(context), parse_client_ip(text)
// DESCRIPTION
//   Fills the Envelope from the name file, logs the envelope lines,
//   enforces `max_number_of_recipients`, notes whether the sender is among
//   the recipients, and with `check_relations` set starts `bypass_part`
//   with the envelope head. Line 1 holds the client's IPv4 address or an
//   IPv6 one in brackets ("[IPv6:2001:db8::7]", "[2001:db8::7]").
// DIAGNOSTICS
//   A name file that cannot be opened, sized or read, or that is empty,
//   ends the run with an error stop; a client address group above 255
//   writes "Error in IP adress..." whatever `Log_errors` says.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/context.h"

namespace vorlix {

StageResult read_envelope(RunContext& context);

// The client's IPv4 address from the first 64 bytes of the name file; 0
// when malformed. `out_of_range` is set when a group above 255 was met
// (the caller writes the error line).
std::uint32_t parse_client_ip(std::string_view text, bool& out_of_range);

}  // namespace vorlix
