/*
 * Filters header lines with a state machine that takes one byte at a time and keeps its state
 * between chunks, so a line may be split anywhere. A file is read once without output to learn
 * whether anything must go, and only then rewritten through a second machine. The run's own entry
 * point checks the switch and the header end first and turns a failure into an error line.
 */
#include "run/cut_list_lines.h"

#include "core/format.h"
#include "platform/replace_file.h"

namespace vorlix {

namespace {

constexpr std::string_view list_prefix = "list-";

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Settles the current line: the bytes withheld in prefix_ are released in order or discarded, and
// prefix_ is empty for the next line either way.
void ListLineCut::decide(bool dropped, std::string* out) {
    dropped_ = dropped;
    if (dropped) found_ = true;
    if (!dropped && out != nullptr) out->append(prefix_);
    prefix_.clear();
    phase_ = Phase::decided;
}

void ListLineCut::step(char c, std::string* out) {
    if (after_cr_) {
        after_cr_ = false;
        if (c == '\n') {  // the LF of a CR LF belongs to the line that ended
            if (!dropped_ && out != nullptr) out->push_back(c);
            return;
        }
    }
    if (phase_ == Phase::line_start) {
        if (c == ' ' || c == '\t') {
            // A continuation's own verdict is stored at its end, so a chain of them shares one
            // fate.
            dropped_ = last_dropped_;  // a continuation goes with its line
            phase_ = Phase::decided;
        } else {
            phase_ = Phase::prefix;
        }
    }
    if (phase_ == Phase::prefix) {
        if (c == '\r' || c == '\n') {
            // Falls through to the line-end code: for "Li" and CR, "Li" is released here and the
            // CR is written below.
            decide(false, out);  // a line shorter than "List-"
        } else {
            prefix_.push_back(c);
            if (fold(c) != list_prefix[prefix_.size() - 1])
                decide(false, out);
            else if (prefix_.size() == list_prefix.size())
                decide(true, out);
            // The byte is already in prefix_ or was released by decide; going on would write it
            // twice.
            return;
        }
    }
    if (!dropped_ && out != nullptr) out->push_back(c);
    if (c == '\r' || c == '\n') {
        after_cr_ = c == '\r';
        last_dropped_ = dropped_;
        phase_ = Phase::line_start;
    }
}

void ListLineCut::feed(std::string_view chunk, std::string* out) {
    // The header's end can fall inside a line's first bytes: they stay.
    if (chunk.empty() && phase_ == Phase::prefix) decide(false, out);
    for (char c : chunk) step(c, out);
}

int cut_list_lines_of_file(const std::string& path, std::uint64_t header_end) {
    ListLineCut look;
    int error = platform::read_head(path, header_end,
                                    [&](std::string_view chunk) { look.feed(chunk, nullptr); });
    if (error != 0 || !look.found()) return error;
    ListLineCut cut;
    return platform::rewrite_head(
        path, header_end, [&](std::string_view chunk, std::string& out) { cut.feed(chunk, &out); });
}

bool cut_list_lines(RunContext& context, const RunEffects& effects) {
    const std::string* path = context.message_file();
    const std::optional<std::int64_t>& body_start = context.facts.body_start;
    if (context.settings.remove_list_lines == 0 || !body_start || path == nullptr) return true;
    int error = effects.cut_list_lines(*path, static_cast<std::uint64_t>(*body_start));
    if (error == 0 || context.settings.Log_errors == 0) return true;
    error_line(context.logs,
               format_text("%s open_message_file %i \n", {context.logs.time_text, error}));
    return false;
}

}  // namespace vorlix
