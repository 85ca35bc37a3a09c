/*
 * Takes one message through the filter and gives the exit code for the mail server. Both
 * run_filter overloads fill a context under run_guarded; start_up loads the settings, then
 * run_stages walks the stage table until a stage ends the run. The stages share the context, where
 * log lines gather as blocks that go to the effects once the exit code is known. An exception in a
 * stage gives exit code 0.
 */
#include "run/run.h"

#include <array>
#include <exception>

#include "envelope/name_file.h"
#include "envelope/relations.h"
#include "lists/address_stage.h"
#include "lists/body_stage.h"
#include "lists/final_verdict.h"
#include "lists/pattern_stages.h"
#include "message/message_stage.h"
#include "platform/platform.h"
#include "run/bombing_record.h"
#include "run/command_line.h"
#include "run/debug_copies.h"
#include "run/finish_run.h"

namespace vorlix {

namespace {

struct StageRow {
    std::string_view name;  // as an explanation of the run shows it
    bool (*applies)(const RunContext&);
    StageResult (*run)(RunContext&);
};

// The stages in their fixed order, each with the switch that runs it.
const std::array<StageRow, 9> stage_table{{
    {"name file", [](const RunContext& c) { return c.two_arguments; }, read_envelope},
    {"relations", [](const RunContext& c) { return c.settings.check_relations != 0; },
     relation_stage},
    {"message", [](const RunContext&) { return true; }, message_stage},
    {"address list", [](const RunContext& c) { return c.settings.From_address != 0; },
     address_stage},
    {"key check", [](const RunContext& c) { return c.markers.key_marker; }, key_check_stage},
    {"sender-name list", [](const RunContext& c) { return c.settings.From_name != 0; },
     sender_name_stage},
    {"subject list", [](const RunContext& c) { return c.settings.Subject != 0; }, subject_stage},
    {"body", [](const RunContext& c) { return c.settings.Body_Scan != 0; }, body_stage},
    {"final verdict", [](const RunContext&) { return true; }, final_verdict},
}};

void start_up(RunContext& context, const RunPlaces& places, const RunEffects& effects) {
    context.start_time = platform::now();
    context.current_directory = places.current_directory;
    context.program_directory = places.program_directory;
    context.list_cache = places.lists;
    // Has to come before the settings are read: errors found in them are written below, before
    // set_log_paths sets the paths that the settings ask for.
    set_early_error_log(context.logs, context.current_directory);
    // The program directory is joined as it is and has to end in a separator; the current
    // directory gets its "/" below.
    SettingsPlace place{context.program_directory + "vorlix.ini", {}};
    std::size_t count = context.arguments.size();
    if (count == 1 || count == 2) place.secondary = context.current_directory + "/vorlix.ini";
    context.logs.time_text = platform::time_text(platform::now());
    std::string settings_errors;
    context.settings = load_settings(place, context.logs.time_text, settings_errors);
    if (!settings_errors.empty()) error_line_always(context.logs, settings_errors);
    context.logs.log = context.settings.Log != 0;
    context.logs.log_errors = context.settings.Log_errors != 0;
    make_debug_copies(context, effects);
    set_log_paths(context.logs, context.settings, context.current_directory);
}

int run_stages(RunContext& context, const RunEffects& effects) {
    for (const StageRow& stage : stage_table) {
        // Asked when the row's turn comes, not beforehand, so the test sees the context as the
        // earlier stages left it.
        if (!stage.applies(context)) continue;
        StageResult result = stage.run(context);
        // Called before the result is acted on, so the trace also sees the stage that ends the
        // run; a skipped stage is not reported.
        if (context.trace != nullptr && context.trace->stage_end)
            context.trace->stage_end(stage.name, context, result);
        if (result.kind == StageResult::Kind::error_stop) return error_stop();
        // bombing_record marks the context, so a later call in the same run counts nothing more.
        if (result.kind == StageResult::Kind::record_and_go_on) bombing_record(context, effects);
        if (result.kind == StageResult::Kind::finish)
            return finish_run(context, effects, result.outcome, result.verdict_text);
    }
    return error_stop();  // the final verdict always ends the run
}

// The run's log blocks, once, whatever ended the run.
void write_logs(const RunContext& context, const RunEffects& effects) {
    // Exceptions stop here so that a failed write keeps the verdict: passed on, one would reach
    // the outer catch of run_guarded and turn a refusal, 3, into 0.
    try {
        effects.append_logs(context.logs.blocks);
    } catch (...) {
    }
}

int run_context(RunContext& context, const RunPlaces& places, const RunEffects& effects) {
    context.two_arguments = context.arguments.size() == 2;
    start_up(context, places, effects);
    return run_stages(context, effects);
}

// Runs `body` on a fresh context; any failure ends the run with exit code
// 0 (fail open), after an "internal_error" line when possible. The log
// blocks are written in every case.
template <typename Body>
int run_guarded(const RunEffects& effects, Body&& body) {
    try {
        // Made outside the inner try, so that its log blocks outlive an exception from `body` and
        // can still be written.
        RunContext context;
        int code = exit_deliver;
        try {
            code = body(context);
        } catch (...) {
            code = exit_deliver;
            try {
                // Empty when the failure came before start_up set the time.
                if (context.logs.time_text.empty())
                    context.logs.time_text = platform::time_text(platform::now());
                error_line(context.logs, context.logs.time_text + " internal_error 0 \n");
            } catch (...) {
            }
        }
        write_logs(context, effects);
        return code;
    } catch (...) {
        return exit_deliver;  // not even the run's state could be made
    }
}

}  // namespace

RunPlaces process_places() {
    return {platform::program_directory(), platform::current_directory()};
}

int run_filter(int argc, const char* const* argv) {
    const RunEffects& effects = real_effects();
    return run_guarded(effects, [&](RunContext& context) {
        // Copied here, inside the guard: a failure to copy them fails open.
        context.arguments.assign(argv + 1, argv + argc);
        // Answered before start_up, so no settings are read and no debug copies are made.
        if (is_info_request(context.arguments)) return answer_info_request(context.arguments);
        return run_context(context, process_places(), effects);
    });
}

int run_filter(const std::vector<std::string>& arguments, const RunPlaces& places,
               const RunEffects& effects, const StageTrace* trace) {
    return run_guarded(effects, [&](RunContext& context) {
        // No info request is looked for here: "--help" is taken as a file name. `trace` may be
        // null; otherwise it must, like `effects`, last until the call returns.
        context.arguments = arguments;
        context.trace = trace;
        return run_context(context, places, effects);
    });
}

}  // namespace vorlix
