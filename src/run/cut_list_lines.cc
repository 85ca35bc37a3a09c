#include "run/cut_list_lines.h"

namespace vorlix {

bool cut_list_lines(RunContext&) {
    return true;
}

}  // namespace vorlix
