// libs: brevolt_core
// Property-text attachments (type 50000): the glow points their text asks for.
#include "fuzz/level_fuzz_world.h"

BREVOLT_LEVEL_ATTACHMENT_FUZZER(50000u)
