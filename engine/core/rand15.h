#pragma once
// The engine's one random generator: the 15-bit linear congruential sequence that every
// machine of a network game shares (values 0..32767). Nothing calls the host's rand.

#include <cstdint>

constexpr int RAND15_MAX = 0x7FFF;

// Next value in 0..32767.
int Rand15();
// Restarts the sequence; the initial state is 1.
void SRand15(std::uint32_t seed);
