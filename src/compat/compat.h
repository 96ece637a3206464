// The command line of the compatibility checker.
#pragma once

#include "model/console.h"

namespace tdl {

// tdl2tags-compat [-e] [--diagnostics-json FILE] [-m backward|forward|both]
//   [-c wire|table|source] OLD.tdl [+ LIB.tdl ...] -- NEW.tdl [+ LIB.tdl ...]
//
// Reads both versions, shows their diagnostics as the compiler does, then
// the findings and a totals line. The exit status is 0, unless -e asks for
// 1 after a finding or an error and 2 for a command line that compares
// nothing. Tests may keep the console text in ap_console.
int compat_main(int argc, char** argv, Console* ap_console = nullptr);

}  // namespace tdl
