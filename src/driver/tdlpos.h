// The command line and the order of one run.
#pragma once

#include "model/console.h"
#include "model/tdl.h"

namespace tdl {

// Runs one compilation over the positional arguments: the main file, any
// "+ library" pairs and the output file; with ap_header_path also the
// header declaring the table.
void run_compiler(CompilerState& ap_state, char** ap_arguments, int count,
                  const char* ap_header_path = nullptr);

// The program: banner, flags, then the usage text or a compilation. The
// exit status is 0, unless -e asks for 1 after any error and 2 when the
// command line started no compile. Tests may keep the console text in
// ap_console instead of writing it to standard output.
int tdl_main(int argc, char** argv, Console* ap_console = nullptr);

}  // namespace tdl
