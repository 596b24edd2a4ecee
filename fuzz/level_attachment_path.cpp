// libs: brevolt_core
// Path attachments (type 1013): path graph images placed on the terrain.
#include "fuzz/level_fuzz_world.h"

BREVOLT_LEVEL_ATTACHMENT_FUZZER(1013u)
