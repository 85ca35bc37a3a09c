/*
 * Turns an outcome into an exit code through one table row that fixes its verdict kind, its log
 * lines and its side effects. Lines, bombing record and debug cleanup come first;
 * `check_relations` then chooses between a plain answer and a rewrite of the name file. Where the
 * list-line cut follows a rewrite, it runs only after that rewrite has succeeded, so a failed one
 * leaves the message file uncut.
 */
#include "run/finish_run.h"

#include <array>

#include "core/format.h"
#include "platform/platform.h"
#include "run/bombing_record.h"
#include "run/cut_list_lines.h"
#include "run/debug_copies.h"

namespace vorlix {

namespace {

// `when_log` needs a nonzero `Log`, while `always` ignores that switch; both still need a verdict
// text.
enum class Lines { none, when_log, always };

struct OutcomeRow {
    Outcome outcome;
    Verdict kind;
    Lines lines;
    bool runtime;
    bool bombing_record;
    bool debug_cleanup;
    // Has an effect only together with debug_cleanup; it moves the cleanup ahead of the log lines,
    // as for short_body.
    bool cleanup_before_lines;
};

// Every outcome of a run: which lines it writes, whether it records the
// rejection for the bombing defence, and whether it removes the debug copies.
constexpr std::array<OutcomeRow, 15> outcome_table{{
    {Outcome::too_many_recipients, Verdict::drop, Lines::none, false, false, false, false},
    {Outcome::all_bypassed, Verdict::bypass_all, Lines::always, false, false, false, false},
    {Outcome::no_recipient_left, Verdict::drop, Lines::always, false, false, false, false},
    {Outcome::no_sender, Verdict::drop, Lines::none, false, false, false, false},
    {Outcome::no_header_end, Verdict::drop, Lines::when_log, true, false, false, false},
    {Outcome::short_body, Verdict::reject, Lines::when_log, true, false, true, true},
    {Outcome::no_loop, Verdict::reject, Lines::when_log, true, false, false, false},
    {Outcome::address_score, Verdict::reject, Lines::when_log, true, true, true, false},
    {Outcome::self_mailing, Verdict::reject, Lines::when_log, true, false, false, false},
    {Outcome::white_key, Verdict::accept, Lines::when_log, true, false, false, false},
    {Outcome::name_score, Verdict::reject, Lines::when_log, true, true, true, false},
    {Outcome::subject_score, Verdict::reject, Lines::when_log, true, true, true, false},
    {Outcome::body_score, Verdict::reject, Lines::none, true, true, true, false},
    {Outcome::final_reject, Verdict::reject, Lines::always, true, false, true, false},
    {Outcome::final_accept, Verdict::accept, Lines::always, true, false, true, false},
}};

const OutcomeRow& row_of(Outcome outcome) {
    for (const OutcomeRow& row : outcome_table)
        if (row.outcome == outcome) return row;
    // An outcome without a row is handled as the last one, final_accept, so the order of the table
    // matters here.
    return outcome_table.back();
}

void write_verdict_lines(const RunContext& context, const OutcomeRow& row,
                         const std::string& text) {
    // The runtime line goes only with a verdict text.
    if (row.lines == Lines::none || text.empty()) return;
    // Only `when_log` rows look at `Log`: with `Log` 0, subject_score stops here and final_reject
    // goes on to the write.
    if (row.lines == Lines::when_log && context.settings.Log == 0) return;
    std::string lines = row.runtime ? runtime_line(context) : std::string();
    filter_line_always(context.logs, lines + text);
}

// The `relations rewrite`: false when the name file could not be replaced.
bool rewrite_name_file(const RunContext& context, const RunEffects& effects,
                       const std::string& content) {
    // The effect takes the bytes as they will be stored, so the line ends are converted before the
    // call.
    int error = effects.replace_name_file(context.name_file(), platform::to_text_mode(content));
    if (error == 0) return true;
    error_line(context.logs,
               format_text("%s rewrite_name_file %i \n", {context.logs.time_text, error}));
    return false;
}

int cut_and_return(RunContext& context, const RunEffects& effects, int code) {
    return cut_list_lines(context, effects) ? code : error_stop();
}

}  // namespace

Verdict outcome_verdict(Outcome outcome) {
    return row_of(outcome).kind;
}

int finish_run(RunContext& context, const RunEffects& effects, Outcome outcome,
               const std::string& verdict_text) {
    const OutcomeRow& row = row_of(outcome);
    // The two cleanup conditions exclude each other, so the copies are deleted at most once,
    // before or after the lines.
    if (row.debug_cleanup && row.cleanup_before_lines) debug_cleanup(context, effects);
    write_verdict_lines(context, row, verdict_text);
    if (row.bombing_record) bombing_record(context, effects);
    if (row.debug_cleanup && !row.cleanup_before_lines) debug_cleanup(context, effects);

    // Without relations the name file is left alone and every kind but accept gives 3.
    if (context.settings.check_relations == 0) {
        if (row.kind == Verdict::accept) return cut_and_return(context, effects, exit_deliver);
        return exit_refuse;
    }
    switch (row.kind) {
        case Verdict::drop:
            // A drop leaves the name file as it was, even with `check_relations` set.
            return exit_refuse;
        case Verdict::bypass_all:
            // Only the recipient part changes here; the message keeps its "List-" lines.
            return rewrite_name_file(context, effects, context.bypass_part) ? exit_rewritten
                                                                            : error_stop();
        case Verdict::accept:
            if (!rewrite_name_file(context, effects, context.bypass_part + context.filtered_part))
                return error_stop();
            return cut_and_return(context, effects, exit_rewritten);
        case Verdict::reject:
            // A refusal that reaches nobody by relation is a refusal: an
            // empty name file must never read as a delivery.
            if (!rewrite_name_file(context, effects, context.bypass_part)) return error_stop();
            // Tested after the rewrite, so the name file is replaced in both cases. With five
            // recipients of whom two are bypassed, the file now lists those two and the code is 1;
            // with none bypassed it is 3.
            if (context.bypassed_count == 0) return exit_refuse;
            return cut_and_return(context, effects, exit_rewritten);
    }
    return exit_refuse;
}

}  // namespace vorlix
