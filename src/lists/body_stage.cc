#include "lists/body_stage.h"

namespace vorlix {

StageResult body_stage(RunContext&) { return StageResult::go_on(); }

}  // namespace vorlix
