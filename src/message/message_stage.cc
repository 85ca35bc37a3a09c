#include "message/message_stage.h"

namespace vorlix {

StageResult message_stage(RunContext&) { return StageResult::go_on(); }

std::optional<std::size_t> extract_from_address(std::string_view) { return std::nullopt; }

std::int32_t empty_subject_score(const std::optional<std::string>&, std::int32_t, std::int32_t) {
    return 0;
}

}  // namespace vorlix
