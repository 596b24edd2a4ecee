// libs: brevolt_core
// Cross-reference attachments (type 1020) of a terrain mesh: the referenced name and property text, structures, doors
// and bodies.
#include "fuzz/level_fuzz_world.h"

BREVOLT_LEVEL_ATTACHMENT_FUZZER(1020u)
