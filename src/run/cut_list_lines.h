// NAME
//   cut_list_lines - removes the mailing-list header lines of a passed message
// SYNOPSIS
//   cut_list_lines(context, effects), cut_list_lines_of_file(path,
//   header_end), ListLineCut
// DESCRIPTION
//   With `remove_list_lines` set, a message that the run passes on and
//   whose header end was found loses the lines of its header that begin
//   with "List-" (letters in any case, the first line of the message too),
//   each together with the continuation lines that follow it (lines that
//   begin with a blank or a tab). Lines of the header end at CR LF, LF or a
//   CR alone. Every other byte stays as it was: the other header lines and
//   their line ends, the empty line that ends the header, and the body,
//   taken from the file whatever the stages did to their copy. A header
//   without a "List-" line leaves the file untouched. The file is first
//   opened for reading and writing, then replaced as a whole through a
//   temporary file (platform/replace_file.h); the header and the body are
//   streamed, never held whole.
//   ListLineCut is the line filter itself, fed the header in chunks of any
//   size and then once with an empty chunk at the header's end.
// DIAGNOSTICS
//   cut_list_lines_of_file returns 0 or errno. When the cut fails, with
//   `Log_errors` set: "%s open_message_file %i \n" to the error log and
//   cut_list_lines gives false (the run ends with an error stop); with
//   `Log_errors` zero the file stays as it was and the result is true.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "run/effects.h"

namespace vorlix {

class ListLineCut {
  public:
    // Appends the kept bytes of `chunk` to `out`, when there is one.
    void feed(std::string_view chunk, std::string* out);
    bool found() const { return found_; }  // a "List-" line was seen

  private:
    enum class Phase { line_start, prefix, decided };
    void step(char c, std::string* out);
    void decide(bool dropped, std::string* out);

    Phase phase_ = Phase::line_start;
    std::string prefix_;         // the first bytes of a line not yet decided
    bool dropped_ = false;       // the current line is left out
    bool last_dropped_ = false;  // the line before it was left out
    bool after_cr_ = false;      // the byte before was a CR that ended a line
    bool found_ = false;
};

int cut_list_lines_of_file(const std::string& path, std::uint64_t header_end);

bool cut_list_lines(RunContext& context, const RunEffects& effects);

}  // namespace vorlix
