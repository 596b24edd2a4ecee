// libs: brevolt_core
// Pickup attachments (type 1002): their five words, whole or in part.
#include "fuzz/level_fuzz_world.h"

BREVOLT_LEVEL_ATTACHMENT_FUZZER(1002u)
