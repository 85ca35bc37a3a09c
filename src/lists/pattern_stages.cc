#include "lists/pattern_stages.h"

#include <cstdint>
#include <span>
#include <string_view>

#include "core/find.h"
#include "core/format.h"
#include "core/log.h"
#include "lists/list_file.h"
#include "lists/list_scan.h"
#include "lists/pattern_match.h"
#include "lists/pattern_text.h"

namespace vorlix {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Which results of a line write its score line (with `Log` set).
using ScoreLineRule = bool (*)(std::int32_t result);

// Reads the lines while the total is below the trigger; every result but
// a line error adds to the total.
void scan_pattern_list(RunContext& context, ListKind kind, ListFile& file, std::string_view matched,
                       ScoreLineRule writes_score_line) {
    const ListTexts& texts = list_texts(kind);
    ListScan scan = ListScan::of_pattern_list(context, kind, file, matched);
    std::string& bytes = scan.bytes();
    const PatternText text(matched, PatternText::Index::automatic, scan.searches());
    ListLine line;
    // Most lines of a long list cannot occur in the text at all: they give
    // 0 and are passed over.
    while (context.total_score < context.settings.Trigger_Value &&
           scan.next_pattern_line(text, line)) {
        LastPattern last;
        std::int32_t result =
            match_pattern_line(text, std::span<char>(bytes.data() + line.start, line.length), last);
        if (result == -1)
            error_line_always(context.logs,
                              format_text(texts.line_error, {line.number, line.text(bytes)}));
        else
            context.total_score = add_score(context.total_score, result);
        if (writes_score_line(result))
            filter_line(context.logs, format_text(texts.score_line,
                                                  {result, last.operator_text(), last.pattern()}));
        trace_pattern_line(context, file.path, line, result, last);
    }
    trace_scan_end(context.trace,
                   {file.path, scan.taken(), scan.lines_left(), context.total_score});
}

std::string rejection_text(const RunContext& context) {
    return format_text("Total Score : %i \nMessage rejected\n\n", {context.total_score});
}

}  // namespace

void trace_pattern_line(const RunContext& context, std::string_view path, const ListLine& line,
                        std::int32_t result, const LastPattern& last) {
    if (result == 0) return;
    trace_list_line(context.trace, {path, line.number, result, last.operator_text(), last.pattern(),
                                    context.total_score});
}

std::string name_text(const std::optional<std::string>& from_text) {
    if (!from_text) return {};
    std::string_view copy = *from_text;
    copy = copy.substr(0, copy.find('<'));
    std::size_t close_from = 1;  // where a ">" is looked for
    if (std::size_t quote = copy.find('"'); quote != npos) {
        if (is_letter_or_digit(copy.front())) return std::string(copy.substr(0, quote));
        copy.remove_prefix(1);
        if (std::size_t second = copy.find('"', 1); second != npos)
            return std::string(copy.substr(0, second));
        close_from = 2;
    }
    if (std::size_t close = copy.find('>', close_from); close != npos)
        return std::string(copy.substr(0, close));
    while (!copy.empty() && !is_letter_or_digit(copy.front())) copy.remove_prefix(1);
    return std::string(copy);
}

StageResult sender_name_stage(RunContext& context) {
    ListFile file = read_list_file(context, ListKind::sender_name);
    if (!file.found) return StageResult::go_on();
    const std::string name = name_text(context.facts.from_text);
    // Line errors and negative scores show their NScore line as well.
    scan_pattern_list(context, ListKind::sender_name, file, name,
                      [](std::int32_t result) { return result != 0; });
    if (context.total_score > context.settings.Trigger_Value) {
        context.verdict_logged = true;
        return StageResult::finish(Outcome::name_score, rejection_text(context));
    }
    return StageResult::go_on();
}

StageResult subject_stage(RunContext& context) {
    ListFile file = read_list_file(context, ListKind::subject);
    if (!file.found) return StageResult::go_on();
    const std::optional<std::string>& subject = context.facts.subject_text;
    scan_pattern_list(context, ListKind::subject, file,
                      subject ? std::string_view(*subject) : std::string_view(),
                      [](std::int32_t result) { return result > 0; });
    if (context.total_score <= context.settings.Trigger_Value) return StageResult::go_on();
    if (context.settings.Stop != 0) {
        // finish_run writes the verdict lines only with `Log`, then makes
        // the bombing record and the debug cleanup.
        context.verdict_logged = true;
        return StageResult::finish(Outcome::subject_score, rejection_text(context));
    }
    // `Stop` zero: no verdict line, but the rejection still counts for the
    // bombing defence; the body stage and the final verdict decide.
    return StageResult::record_and_go_on();
}

}  // namespace vorlix
