/*
 * Gathers log lines in memory, one block per path, and decides which paths the two logs use. The
 * plain writers check their switch and pass on to the "always" forms, which end in the same
 * collecting step.
 */
#include "core/log.h"

#include "core/format.h"
#include "platform/platform.h"

namespace vorlix {

namespace {

void collect(const Logs& logs, const std::string& path, std::string_view text) {
    std::string bytes = platform::to_text_mode(text);
    // Paths are compared as text, so two spellings of one file would give two blocks. A new path
    // goes to the back, which keeps the order of first use.
    for (LogBlock& block : logs.blocks) {
        if (block.path == path) {
            block.bytes += bytes;
            return;
        }
    }
    logs.blocks.push_back({path, std::move(bytes)});
}

}  // namespace

void set_early_error_log(Logs& logs, const std::string& current_directory) {
    logs.error_path = current_directory + "/vorlix_error.log";
}

void set_log_paths(Logs& logs, const Settings& settings, const std::string& current_directory) {
    if (settings.Log_directory) {
        const std::string& directory = *settings.Log_directory;
        if (platform::file_exists(directory)) {
            logs.filter_path = directory + "/vorlix.log";
            logs.error_path = directory + "/vorlix_error.log";
            return;
        }
        // Collected directly, past the log_errors switch and before error_path is set; control
        // then falls through to the current directory's paths.
        collect(logs, current_directory + "/vorlix_error.log",
                format_text("%s Log Path %s does not exist! \n", {logs.time_text, directory}));
    }
    logs.filter_path = current_directory + "/vorlix.log";
    logs.error_path = current_directory + "/vorlix_error.log";
}

void filter_line(const Logs& logs, std::string_view text) {
    if (logs.log) filter_line_always(logs, text);
}

void filter_line_always(const Logs& logs, std::string_view text) {
    collect(logs, logs.filter_path, text);
}

void error_line(const Logs& logs, std::string_view text) {
    if (logs.log_errors) error_line_always(logs, text);
}

void error_line_always(const Logs& logs, std::string_view text) {
    collect(logs, logs.error_path, text);
}

// The view points into the block itself, so use it before another line is collected, which may
// move those bytes.
std::string_view collected(const Logs& logs, const std::string& path) {
    for (const LogBlock& block : logs.blocks)
        if (block.path == path) return block.bytes;
    return {};
}

}  // namespace vorlix
