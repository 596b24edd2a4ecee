// libs: brevolt_core
// Mesh identity attachments (type 50002): the terrain stamp they add up to.
#include "fuzz/level_fuzz_world.h"

BREVOLT_LEVEL_ATTACHMENT_FUZZER(50002u)
