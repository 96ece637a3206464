// Resolution of the definitions of all files after a clean read: plug
// grafting, link expansion, the module merge, recursion marks and keyword
// renaming.
#pragma once

#include "model/tdl.h"

namespace tdl {

// Returns 1 when the passes ran, 0 when there was nothing to resolve (no
// module, or the main file defined nothing).
int resolve_definitions(CompilerState& ap_state);

}  // namespace tdl
