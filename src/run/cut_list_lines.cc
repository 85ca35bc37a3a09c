#include "run/cut_list_lines.h"

#include "core/format.h"
#include "platform/splice_file.h"

namespace vorlix {

bool cut_list_lines(RunContext& context) {
    const HeaderFacts& facts = context.facts;
    const std::string* path = context.message_file();
    if (facts.list_line_offset <= 0 || !facts.body_start || path == nullptr) return true;
    // The bytes before the first "List-" line, CR LF, then the body. A body
    // start past the end of the file gives no body bytes.
    int error = platform::splice_file(*path, static_cast<std::uint64_t>(facts.list_line_offset),
                                      "\r\n", static_cast<std::uint64_t>(*facts.body_start));
    if (error == 0 || context.settings.Log_errors == 0) return true;
    error_line(context.logs,
               format_text("%s open_message_file %i \n", {context.logs.time_text, error}));
    return false;
}

}  // namespace vorlix
