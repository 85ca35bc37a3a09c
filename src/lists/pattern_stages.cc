#include "lists/pattern_stages.h"

namespace vorlix {

StageResult sender_name_stage(RunContext&) { return StageResult::go_on(); }
StageResult subject_stage(RunContext&) { return StageResult::go_on(); }

}  // namespace vorlix
