#include "envelope/name_file.h"

namespace vorlix {

StageResult read_envelope(RunContext&) { return StageResult::go_on(); }

std::uint32_t parse_client_ip(std::string_view, bool& out_of_range) {
    out_of_range = false;
    return 0;
}

}  // namespace vorlix
