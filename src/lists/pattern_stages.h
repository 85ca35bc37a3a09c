// NAME
//   pattern_stages - the sender-name list and the subject list
// SYNOPSIS
//   sender_name_stage(context), subject_stage(context), name_text(from_text),
//   trace_pattern_line(context, path, line, result, last)
// DESCRIPTION
//   The sender-name list is matched against the display name of the From:
//   header (name_text), the subject list against the text of the Subject:
//   header. Every matching line adds its score, until the file ends or the
//   total reaches `Trigger_Value`; a total above it refuses the message.
//   The subject list refuses only with `Stop` set; with `Stop` zero the
//   rejection is still counted for the bombing defence and the run goes
//   on with the body.
// DIAGNOSTICS
//   A line that cannot be read writes "Error in file name on line ..." or
//   "Error in file subject on line ..." to the error log, always. With
//   `Log`, each line with a result writes "NScore : ..." (also for line
//   errors and negative scores); each line with a positive score writes
//   "SScore : ...". The files report as every list file does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "lists/list_file.h"
#include "lists/pattern_match.h"

namespace vorlix {

StageResult sender_name_stage(RunContext& context);
StageResult subject_stage(RunContext& context);

// The display name of the From: text (the From: line from its 6th
// character): the quoted name, or the text before the "<" of the address
// without its leading characters that are not letters or digits. Empty
// without a From: header.
std::string name_text(const std::optional<std::string>& from_text);

// For an observer of the run: a pattern line with a result other than 0,
// with its operator and pattern and the total after it.
void trace_pattern_line(const RunContext& context, std::string_view path, const ListLine& line,
                        std::int32_t result, const LastPattern& last);

}  // namespace vorlix
