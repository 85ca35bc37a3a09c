// NAME
//   address_stage - the address list and the key check of its entries
// SYNOPSIS
//   address_stage(context), key_check_stage(context)
// DESCRIPTION
//   The address list scores the sender: the first line that scores ends
//   the scan. A self-addressed message may be refused as a loop; an entry
//   may name a key that the key check looks for near the start of the body
//   (a missing key refuses self mailing, a white key accepts the message).
#pragma once

#include "run/context.h"

namespace vorlix {

StageResult address_stage(RunContext& context);
StageResult key_check_stage(RunContext& context);

}  // namespace vorlix
