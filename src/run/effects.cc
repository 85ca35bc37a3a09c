#include "run/effects.h"

#include "platform/platform.h"
#include "platform/replace_file.h"
#include "run/cut_list_lines.h"

namespace vorlix {

namespace {

// One write per file: blocks whose paths name one file (the early error
// log and a `Log_directory` that is the current directory by another
// name) go out together, in the order of their first line.
void append_log_blocks(const std::vector<LogBlock>& blocks) {
    std::vector<platform::Fd> files;
    files.reserve(blocks.size());
    for (const LogBlock& block : blocks) files.push_back(platform::open_for_append(block.path));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!files[i].valid()) continue;
        std::string together;
        for (std::size_t j = i + 1; j < blocks.size(); ++j) {
            if (!files[j].valid() || !platform::same_file(files[i].get(), files[j].get())) continue;
            if (together.empty()) together = blocks[i].bytes;
            together += blocks[j].bytes;
            files[j].reset();
        }
        platform::write_all(files[i].get(), together.empty() ? blocks[i].bytes : together);
    }
}

TrackingResult record(const TrackingKeys& keys, std::int32_t Bann_Time, std::int32_t Bombing_Amount,
                      std::int32_t Bombing_time) {
    return record_rejection(keys, Bann_Time, Bombing_Amount, Bombing_time);
}

}  // namespace

const RunEffects& real_effects() {
    static const RunEffects effects{
        append_log_blocks,
        [](const std::string& path, std::string_view bytes) {
            return platform::replace_file(path, bytes);
        },
        cut_list_lines_of_file,
        record,
        platform::copy_file,
        platform::delete_file,
        record_on_server,
    };
    return effects;
}

}  // namespace vorlix
