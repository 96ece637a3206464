// The table's name: which names a generated file may give its table, and
// the include guard of the table's header.
#pragma once

#include <string>
#include <string_view>

namespace tdl {

// Whether the table may take the name: a C identifier that is no keyword of
// C (to C23, GNU's asm and typeof included) or C++ (to C++20), no reserved
// identifier (a leading underscore: reserved at file scope, where the table
// is), not main, and no name that tdl-lib.h declares or its <stddef.h>
// brings, nor one whose _ROWS enumerator in the header would be.
bool table_name_is_free(std::string_view name);

// The header's include guard. Distinct table names give distinct guards.
std::string include_guard(std::string_view table_name);

}  // namespace tdl
