#include "core/log.h"

#include "core/format.h"
#include "platform/platform.h"

namespace vorlix {

void set_log_paths(Logs& logs, const Settings& settings, const std::string& current_directory) {
    if (settings.Log_directory) {
        const std::string& directory = *settings.Log_directory;
        if (platform::file_exists(directory)) {
            logs.filter_path = directory + "/vorlix.log";
            logs.error_path = directory + "/vorlix_error.log";
            return;
        }
        platform::append_text("vorlix_error.log", format_text("%s Log Path %s does not exist! \n",
                                                              {logs.time_text, directory}));
    }
    logs.filter_path = current_directory + "/vorlix.log";
    logs.error_path = current_directory + "/vorlix_error.log";
}

void filter_line(const Logs& logs, std::string_view text) {
    if (logs.log) filter_line_always(logs, text);
}

void filter_line_always(const Logs& logs, std::string_view text) {
    platform::append_text(logs.filter_path, text);
}

void error_line(const Logs& logs, std::string_view text) {
    if (logs.log_errors) error_line_always(logs, text);
}

void error_line_always(const Logs& logs, std::string_view text) {
    platform::append_text(logs.error_path, text);
}

}  // namespace vorlix
