/*
 * Finds the settings text that applies to a filter and parses it, returning with the values the
 * path they came from, or "default".
 */
#include "adapter/ban_time.h"

#include "platform/platform.h"
#include "settings/settings.h"

namespace vorlix::adapter {

FilterSettings read_filter_settings(const std::string& filter_path, const std::string& state_dir) {
    std::size_t slash = filter_path.rfind('/');
    std::string program_dir =
        slash == std::string::npos ? std::string("./") : filter_path.substr(0, slash + 1);
    for (const std::string& path : {program_dir + "vorlix.ini", state_dir + "/vorlix.ini"}) {
        if (!platform::file_exists(path)) continue;
        platform::FileRead read = platform::read_file(path);
        // The first file that exists decides: when it is empty or unreadable, the second is not
        // tried and the default text applies.
        if (read.failed != platform::ReadStep::ok || read.bytes.empty()) break;
        split_settings_lines(read.bytes);
        return {parse_settings(read.bytes), path};
    }
    // The split works on its text in place, so it gets a copy of the defaults.
    std::string text(default_settings_text());
    split_settings_lines(text);
    return {parse_settings(text), "default"};
}

BanTime read_bann_time(const std::string& filter_path, const std::string& state_dir) {
    FilterSettings read = read_filter_settings(filter_path, state_dir);
    return {read.settings.Bann_Time, read.source};
}

}  // namespace vorlix::adapter
