/*
 * Gives true for every run context, which it leaves unread.
 */
#include "bombing/bombing_record.h"

namespace vorlix {

bool bombing_record(RunContext&) { return true; }

}  // namespace vorlix
