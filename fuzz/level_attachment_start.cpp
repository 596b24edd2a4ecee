// libs: brevolt_core
// Player-start attachments (type 1001): the team word and the starts and cameras it moves.
#include "fuzz/level_fuzz_world.h"

BREVOLT_LEVEL_ATTACHMENT_FUZZER(1001u)
