#include "tdl-lib.h"
const char gtdl_is_struct[] = "";
const char gtdl_is_union[] = "";
const char gtdl_is_untagged[] = "";
