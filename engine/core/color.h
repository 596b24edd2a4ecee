#pragma once
// TColor: four bytes in memory order blue, green, red, alpha, so that the four bytes read as
// one little-endian u32 are the packed 0xAARRGGBB colour.

#include <cstdint>

struct TColor {
    std::uint8_t b = 0, g = 0, r = 0, a = 0;

    TColor() = default;
    constexpr explicit TColor(std::uint32_t argb)
        : b(std::uint8_t(argb)), g(std::uint8_t(argb >> 8)), r(std::uint8_t(argb >> 16)), a(std::uint8_t(argb >> 24)) {}

    void SetPacked(std::uint32_t argb) { *this = TColor(argb); }
    constexpr std::uint32_t Packed() const {
        return std::uint32_t(b) | std::uint32_t(g) << 8 | std::uint32_t(r) << 16 | std::uint32_t(a) << 24;
    }
    std::uint8_t& Byte(int i) { return i == 0 ? b : i == 1 ? g : i == 2 ? r : a; }

    // Adds the colour bytes of packed to this colour, each channel capped at 255; alpha unchanged.
    void AddSaturate(std::uint32_t packed);
    // Random red, green and blue from the shared generator (Rand15() * 256 / 32767, the one
    // value 256 wrapping to 0); alpha 255.
    void SetRandom();
    bool operator==(const TColor& o) const { return Packed() == o.Packed(); }
};
static_assert(sizeof(TColor) == 4);

inline void SetColorBGRA(TColor& c, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    c.r = r;
    c.g = g;
    c.b = b;
    c.a = a;
}
