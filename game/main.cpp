// The game's entry point.
#include "engine/core/debug.h"

int main(int, char**) {
    DebugPrintf("Program should quit normally now...\n");
    return 0;
}
