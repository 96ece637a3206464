/*
 * Hands the command line to compat_main and returns its exit status.
 */
#include "compat/compat.h"

int main(int argc, char** argv) { return tdl::compat_main(argc, argv); }
