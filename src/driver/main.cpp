#include "driver/tdlpos.h"

int main(int argc, char** argv) { return tdl::tdl_main(argc, argv); }
