#include "lists/address_stage.h"

namespace vorlix {

StageResult address_stage(RunContext&) { return StageResult::go_on(); }
StageResult key_check_stage(RunContext&) { return StageResult::go_on(); }

}  // namespace vorlix
