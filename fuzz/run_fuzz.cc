// A whole run on fuzzed files: the settings switches come from the first
// bytes, then the name file, the message, the four list files, the
// relation file and the tracking file, divided by the separator byte. The
// run happens in the scratch directory, which is both its program and its
// current directory. Every run ends with 0, 1 or 3, appends its log blocks
// once with CR LF line ends, leaves no temporary file, and leaves a
// tracking file and prefix store that parse.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bombing/prefix_store.h"
#include "bombing/tracking_layout.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "run/run.h"

using namespace vorlix;

namespace {

struct Switch {
    const char* key;
    int values;  // the value is the byte modulo this (2 for a plain switch)
};

// The switches that lead the run down its roads, each set from one byte.
const Switch switches[] = {
    {"Log", 2},
    {"Log_errors", 2},
    {"From_address", 2},
    {"From_name", 2},
    {"Subject", 2},
    {"Body_Scan", 2},
    {"Body_Scan_Size", 3},
    {"Body_Scan_Multipart", 2},
    {"Mailbombing", 2},
    {"Bombing_Amount", 4},
    {"Bombing_time", 3},
    {"Bann_Time", 3},
    {"Trigger_Value", 60},
    {"check_relations", 2},
    {"remove_list_lines", 2},
    {"Stop", 2},
    {"refuse_self_adressing", 2},
    {"content_type", 2},
    {"content_transfer_encoding", 2},
    {"IP_link", 40},
    {"max_number_of_recipients", 4},
    {"Empty_Subject", 30},
    {"Empty_body", 30},
    {"Minimum_body_size", 20},
    {"log_after_relations", 2},
    {"log_all_recipients", 2},
};

const char* const file_names[] = {"names",   "message", "adress",   "from_name",
                                  "subject", "body",    "relation", "tracking"};

// Every file that a run may leave in its current directory.
const std::vector<std::string> known_files = {".",
                                              "..",
                                              "vorlix.ini",
                                              "names",
                                              "message",
                                              "adress",
                                              "from_name",
                                              "subject",
                                              "body",
                                              "relation",
                                              "tracking",
                                              "tracking_ipv6",
                                              "vorlix.log",
                                              "vorlix_error.log",
                                              "namefile1",
                                              "messagefile1",
                                              "blacklist_temp",
                                              "blacklist_domain_temp",
                                              "blacklist_sender_temp",
                                              "blacklist_ipv6_temp"};

std::vector<std::string> directory_entries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

void clear_directory(const std::string& path) {
    for (const std::string& name : directory_entries(path))
        if (name != "." && name != "..") ::unlink((path + "/" + name).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (::chdir(fuzz::scratch_directory().c_str()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& dir = fuzz::scratch_directory();
    clear_directory(dir);
    fuzz::FuzzInput input(data, size);
    std::string settings;
    for (const Switch& s : switches)
        settings += std::string(s.key) + "=" + std::to_string(input.byte() % s.values) + "\r\n";
    settings += std::string(default_settings_text());
    fuzz::put_file("vorlix.ini", settings);
    std::string_view tracking_before;
    for (const char* name : file_names) {
        std::string_view bytes = input.piece(fuzz::separator);
        // An empty piece leaves its file out (a missing list or tracking file).
        if (!bytes.empty()) fuzz::put_file(name, bytes);
        tracking_before = bytes;
    }

    // The real effects, watched: the log blocks come once, at the end, and
    // every line end in them is CR LF.
    int log_calls = 0;
    RunEffects effects = real_effects();
    effects.append_logs = [&log_calls](const std::vector<LogBlock>& blocks) {
        ++log_calls;
        for (const LogBlock& block : blocks)
            for (std::size_t i = 0; i < block.bytes.size(); ++i)
                if (block.bytes[i] == '\n')
                    fuzz::check(i > 0 && block.bytes[i - 1] == '\r', "a log line ends in CR LF");
        real_effects().append_logs(blocks);
    };
    int code = run_filter({"names", "message"}, RunPlaces{dir + "/", dir}, effects);
    fuzz::check(log_calls == 1, "the logs are appended once");
    fuzz::check(code == 0 || code == 1 || code == 3, "exit code 0, 1 or 3");
    for (const std::string& name : directory_entries(dir))
        fuzz::check(std::find(known_files.begin(), known_files.end(), name) != known_files.end(),
                    "no temporary file is left");
    platform::FileRead tracking = platform::read_file(dir + "/tracking");
    if (tracking.failed == platform::ReadStep::ok && tracking.bytes != tracking_before)
        fuzz::check(parse_tracking(tracking.bytes).has_value(), "a rewritten tracking file parses");
    platform::FileRead prefixes = platform::read_file(dir + "/tracking_ipv6");
    if (prefixes.failed == platform::ReadStep::ok)
        fuzz::check(parse_prefix_store(prefixes.bytes).has_value(), "a prefix store parses");
    return 0;
}
