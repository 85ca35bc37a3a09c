#include "run/debug_copies.h"

#include "platform/platform.h"

namespace vorlix {

namespace {

constexpr const char* name_copy = "namefile1";
constexpr const char* message_copy = "messagefile1";

// The copy and delete commands exist for the name file in two-argument
// runs, and for the message file in one- and two-argument runs.
bool has_name_command(const RunContext& context) {
    return context.arguments.size() == 2;
}
bool has_message_command(const RunContext& context) {
    return context.arguments.size() == 1 || context.arguments.size() == 2;
}

void copy_inputs(const RunContext& context, const RunEffects& effects) {
    if (has_name_command(context)) effects.copy_file(context.arguments[0], name_copy);
    if (has_message_command(context)) effects.copy_file(context.arguments.back(), message_copy);
}

}  // namespace

void make_debug_copies(RunContext& context, const RunEffects& effects) {
    if (context.settings.debug != 0) {
        if (platform::file_exists(name_copy))
            context.settings.debug = 0;
        else
            copy_inputs(context, effects);
    }
    if (context.settings.copy_message != 0) copy_inputs(context, effects);
}

void debug_cleanup(const RunContext& context, const RunEffects& effects) {
    if (context.settings.debug == 0) return;
    if (has_name_command(context)) effects.delete_file(name_copy);
    if (has_message_command(context)) effects.delete_file(message_copy);
}

}  // namespace vorlix
