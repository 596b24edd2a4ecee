/*
 * Does the channel arithmetic of TColor: a capped add and a random fill.
 */
#include "engine/core/color.h"

#include "engine/core/rand15.h"

void TColor::AddSaturate(std::uint32_t packed) {
    auto add = [](std::uint8_t& channel, std::uint32_t v) {
        // Summing in 32 bits lets 200 + 100 show as 300 and be capped, not wrap to 44.
        std::uint32_t sum = channel + (v & 0xFFu);
        channel = std::uint8_t(sum > 255u ? 255u : sum);
    };
    add(b, packed);
    add(g, packed >> 8);
    add(r, packed >> 16);
}

void TColor::SetRandom() {
    b = std::uint8_t((Rand15() * 256) / 32767);
    g = std::uint8_t((Rand15() * 256) / 32767);
    r = std::uint8_t((Rand15() * 256) / 32767);
    a = 255;
}
