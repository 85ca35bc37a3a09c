// NAME
//   relations - each recipient's own rules from the relation file
// SYNOPSIS
//   relation_stage(context), relation_lookup(relations, sender, recipient)
// DESCRIPTION
//   With `check_relations` set, every recipient is refused (-1), bypassed
//   (+1, delivered whatever the filter decides) or filtered (0) by the
//   sections of the relation file. The stage ends the run when every
//   remaining recipient is bypassed or none is left.
#pragma once

#include <string_view>

#include "run/context.h"

namespace vorlix {

StageResult relation_stage(RunContext& context);

int relation_lookup(std::string_view relations, std::string_view sender,
                    std::string_view recipient);

}  // namespace vorlix
