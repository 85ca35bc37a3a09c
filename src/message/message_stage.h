// NAME
//   message_stage - loads the message file and scans its header
// SYNOPSIS
//   message_stage(context), load_message, scan_header,
//   extract_from_address, empty_subject_score
// DESCRIPTION
//   Reads the examined part of the message file (`Body_Scan_Size` x 1024
//   bytes, or all of it; when that part holds no end of the header or
//   fewer than 5 body bytes while the file holds more, the whole header,
//   found within its first MiB, and `Body_Scan_Size` x 1024 bytes of the
//   body after it), walks the header line by line and keeps the few
//   values that later stages need (HeaderFacts), scores an empty or short
//   subject, takes the sender from the From: line when the run has none,
//   and ends the run when the message has no usable body.
// DIAGNOSTICS
//   A message file that cannot be opened, sized or read ends the run with
//   an error stop; so does an empty one when `Log_errors` is set.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/context.h"

namespace vorlix {

StageResult message_stage(RunContext& context);

// The position, in the zero-terminated From: line, at which the sender
// begins ("<"), or none.
std::optional<std::size_t> extract_from_address(std::string_view from_line);

std::int32_t empty_subject_score(const std::optional<std::string>& subject_text, std::int32_t score,
                                 std::int32_t minimum);

}  // namespace vorlix
