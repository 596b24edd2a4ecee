/*
 * Steps one shared 32-bit state, wrapping on overflow, and returns bits 16 to 30.
 */
#include "engine/core/rand15.h"

namespace {
std::uint32_t g_state = 1;
}

int Rand15() {
    g_state = g_state * 214013u + 2531011u;
    return static_cast<int>((g_state >> 16) & 0x7FFF);
}

void SRand15(std::uint32_t seed) {
    g_state = seed;
}
