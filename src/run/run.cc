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
    bool (*applies)(const RunContext&);
    StageResult (*run)(RunContext&);
};

// The stages in their fixed order, each with the switch that runs it.
const std::array<StageRow, 9> stage_table{{
    {[](const RunContext& c) { return c.two_arguments; }, read_envelope},
    {[](const RunContext& c) { return c.settings.check_relations != 0; }, relation_stage},
    {[](const RunContext&) { return true; }, message_stage},
    {[](const RunContext& c) { return c.settings.From_address != 0; }, address_stage},
    {[](const RunContext& c) { return c.markers.key_marker; }, key_check_stage},
    {[](const RunContext& c) { return c.settings.From_name != 0; }, sender_name_stage},
    {[](const RunContext& c) { return c.settings.Subject != 0; }, subject_stage},
    {[](const RunContext& c) { return c.settings.Body_Scan != 0; }, body_stage},
    {[](const RunContext&) { return true; }, final_verdict},
}};

void start_up(RunContext& context) {
    context.start_time = platform::now();
    context.current_directory = platform::current_directory();
    context.program_directory = platform::program_directory();
    SettingsPlace place{context.program_directory + "vorlix.ini", {}};
    std::size_t count = context.arguments.size();
    if (count == 1 || count == 2) place.secondary = context.current_directory + "/vorlix.ini";
    context.logs.time_text = platform::time_text(platform::now());
    context.settings = load_settings(place, context.logs.time_text);
    context.logs.log = context.settings.Log != 0;
    context.logs.log_errors = context.settings.Log_errors != 0;
    make_debug_copies(context);
    set_log_paths(context.logs, context.settings, context.current_directory);
}

int run_stages(RunContext& context) {
    for (const StageRow& stage : stage_table) {
        if (!stage.applies(context)) continue;
        StageResult result = stage.run(context);
        if (result.kind == StageResult::Kind::error_stop) return error_stop();
        if (result.kind == StageResult::Kind::record_and_go_on && !bombing_record(context))
            return error_stop();
        if (result.kind == StageResult::Kind::finish)
            return finish_run(context, result.outcome, result.verdict_text);
    }
    return error_stop();  // the final verdict always ends the run
}

}  // namespace

int run_filter(int argc, const char* const* argv) {
    try {
        RunContext context;
        try {
            // Copied here, inside the guard: a failure to copy them fails open.
            context.arguments.assign(argv + 1, argv + argc);
            if (is_info_request(context.arguments)) return answer_info_request(context.arguments);
            context.two_arguments = context.arguments.size() == 2;
            start_up(context);
            return run_stages(context);
        } catch (...) {
            // Fail open: the mail server delivers the message unfiltered.
            try {
                if (context.logs.time_text.empty())
                    context.logs.time_text = platform::time_text(platform::now());
                error_line(context.logs, context.logs.time_text + " internal_error 0 \n");
            } catch (...) {
            }
            return exit_deliver;
        }
    } catch (...) {
        return exit_deliver;  // not even the run's state could be made
    }
}

}  // namespace vorlix
