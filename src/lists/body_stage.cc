#include "lists/body_stage.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/format.h"
#include "core/log.h"
#include "lists/list_file.h"
#include "lists/list_scan.h"
#include "lists/pattern_match.h"
#include "lists/pattern_stages.h"
#include "lists/pattern_text.h"
#include "message/body_prepare.h"
#include "message/link_scan.h"

namespace vorlix {

namespace {

constexpr std::string_view rejected = "Total Score : %i \nMessage rejected\n\n";
constexpr std::string_view kept = "Total Score : %i \nMessage keept\n\n";

bool above_trigger(const RunContext& context) {
    return context.total_score > context.settings.Trigger_Value;
}

// A "Total Score" line, after the runtime line when `log_runtime` is set.
std::string total_line(const RunContext& context, std::string_view text) {
    return runtime_line(context) + format_text(text, {context.total_score});
}

// A direct IP link scores `IP_link` once, however many the body holds.
void link_step(RunContext& context, std::string_view body) {
    if (context.settings.IP_link == 0) return;
    std::optional<std::string_view> link = find_direct_ip_link(body);
    if (!link) return;
    filter_line(context.logs, format_text("Direct IP-Link[%s]\n", {*link}));
    context.total_score = add_score(context.total_score, context.settings.IP_link);
    trace_score(context.trace, {"BScore", context.settings.IP_link, "Direct IP-Link"});
    if (context.settings.Log != 0 && above_trigger(context) && !context.verdict_logged) {
        filter_line_always(context.logs, total_line(context, rejected));
        context.verdict_logged = true;
    }
}

// One body-list line: its result, after the error line of a line that
// cannot be read; `last` keeps its operator and pattern.
std::int32_t match_body_line(RunContext& context, const PatternText& body, std::string& bytes,
                             const ListLine& line, LastPattern& last) {
    std::int32_t result =
        match_pattern_line(body, std::span<char>(bytes.data() + line.start, line.length), last);
    if (result == -1)
        error_line_always(context.logs, format_text(list_texts(ListKind::body).line_error,
                                                    {line.number, line.text(bytes)}));
    return result;
}

std::string score_line(std::int32_t result, const LastPattern& last) {
    return format_text(list_texts(ListKind::body).score_line,
                       {result, last.operator_text(), last.pattern()});
}

// `Stop` set: the lines are read while the total is below the trigger.
// The first "Total Score" line is written where the total first passes
// the trigger: before the lines whatever `Log` holds (the empty-body or
// link score got it there), after a line only with `Log`.
void list_step_stopping(RunContext& context, const PatternText& body, ListFile& file,
                        ListScan& scan, std::string& lines) {
    std::string& bytes = scan.bytes();
    if (above_trigger(context) && !context.verdict_logged) {
        lines += total_line(context, rejected);
        context.verdict_logged = true;
    }
    ListLine line;
    // The lines that cannot occur in the body give 0 and are passed over.
    while (context.total_score < context.settings.Trigger_Value &&
           scan.next_pattern_line(body, line)) {
        LastPattern last;
        std::int32_t result = match_body_line(context, body, bytes, line, last);
        if (result == 0) continue;
        if (result != -1) context.total_score = add_score(context.total_score, result);
        trace_pattern_line(context, file.path, line, result, last);
        if (result == -1) continue;
        if (context.settings.Log == 0 || result <= 0) continue;
        lines += score_line(result, last);
        if (above_trigger(context) && !context.verdict_logged) {
            lines += total_line(context, rejected);
            context.verdict_logged = true;
        }
    }
    trace_scan_end(context.trace,
                   {file.path, scan.taken(), scan.lines_left(), context.total_score});
}

// `Stop` zero: every line is read and writes its score line whatever
// `Log` holds; one "Total Score" line follows the last (with `Log`, and a
// total that is not 0).
void list_step_reading_all(RunContext& context, const PatternText& body, ListFile& file,
                           ListScan& scan, std::string& lines) {
    std::string& bytes = scan.bytes();
    ListLine line;
    // The lines that cannot occur in the body give 0 and are passed over.
    while (scan.next_pattern_line(body, line)) {
        LastPattern last;
        std::int32_t result = match_body_line(context, body, bytes, line, last);
        if (result == 0) continue;
        if (result != -1) context.total_score = add_score(context.total_score, result);
        trace_pattern_line(context, file.path, line, result, last);
        if (result > 0) lines += score_line(result, last);
    }
    trace_scan_end(context.trace, {file.path, scan.taken(), false, context.total_score});
    if (context.settings.Log != 0 && context.total_score != 0 && !context.verdict_logged) {
        lines += total_line(context, above_trigger(context) ? rejected : kept);
        context.verdict_logged = true;
    }
}

}  // namespace

StageResult body_stage(RunContext& context) {
    // Without a body list there is no body stage at all.
    ListFile file = read_list_file(context, ListKind::body);
    if (!file.found) return StageResult::go_on();
    check_empty_body(context);
    decode_base64_body(context);
    const std::string_view body = body_text(context);
    link_step(context, body);
    // The filter log is written once for the list step; when it cannot be
    // opened its lines are lost and the run goes on.
    std::string lines;
    ListScan scan = ListScan::of_pattern_list(context, ListKind::body, file, body);
    const PatternText text(body, PatternText::Index::automatic, scan.searches());
    if (context.settings.Stop != 0)
        list_step_stopping(context, text, file, scan, lines);
    else
        list_step_reading_all(context, text, file, scan, lines);
    // The list step opens the filter log whatever `Log` holds, so the log
    // exists after it even when no line was written.
    filter_line_always(context.logs, lines);
    // The stage has written its own lines; the refusal adds none.
    if (above_trigger(context)) return StageResult::finish(Outcome::body_score);
    return StageResult::go_on();
}

}  // namespace vorlix
