#include "envelope/relations.h"

namespace vorlix {

StageResult relation_stage(RunContext&) { return StageResult::go_on(); }

int relation_lookup(std::string_view, std::string_view, std::string_view) { return 0; }

}  // namespace vorlix
