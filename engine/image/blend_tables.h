#pragma once
// Blend and shade tables on 5-bit channels, and the span routines that draw palettized
// runs into one destination row. One set of routines exists per destination format; a
// draw selects its set once and every row uses it.

#include "platform/system/pixel_format.h"

#include <cstdint>

// [alpha][source][destination]: d + s*a/32 - d*a/32, each term truncated, clamped to 0..31.
extern std::uint8_t g_BlendTable[32][32][32];
// [level][channel]: (31 - level) * c / 32, truncated.
extern std::uint16_t g_ShadeTable[32][32];

// Fills both tables (the same result every time).
void BuildBlendTables();

// The blend table's arithmetic on the 5-5-5 bit positions of two words.
inline std::uint16_t BlendPixel555(std::uint16_t dst, std::uint16_t src, std::uint8_t alpha) {
    int a = alpha;
    auto mix = [a](int d, int s) {
        int v = d + ((s * a) >> 5) - ((d * a) >> 5); // all terms non-negative: shifts truncate
        return v < 0 ? 0 : v > 31 ? 31 : v;
    };
    int r = mix((dst >> 10) & 31, (src >> 10) & 31);
    int g = mix((dst >> 5) & 31, (src >> 5) & 31);
    int b = mix(dst & 31, src & 31);
    return static_cast<std::uint16_t>((r << 10) | (g << 5) | b);
}

// x is the destination column, count the run length; count < 1 does nothing.
struct SpanRoutines {
    void (*shadowRun)(int x, int count, std::uint8_t level, std::uint8_t* row);
    void (*shadowLevels)(int x, int count, const std::uint8_t* levels, std::uint8_t* row);
    const std::uint8_t* (*paletteCopy)(int x, int count, const std::uint8_t* indices, std::uint8_t* row,
                                       const std::uint16_t* palette);
    void (*solidFill)(std::uint8_t* row, int x, int count, std::uint16_t colour);
    const std::uint8_t* (*blendPairs)(int x, int count, const std::uint8_t* pairs, std::uint8_t* row,
                                      const std::uint16_t* palette);
    platform::PixelFormat format; // Rgb555, Rgb565, Rgb888 or Xrgb8888
    int bytesPerPixel;            // of the destination
};

// The set for a destination format; null for formats that can't be drawn into (only the
// 16, 24 and 32-bit ones can: 8-bit pixels are narrower than the set writes).
const SpanRoutines* SpanRoutinesFor(platform::PixelFormat format);

// The set chosen by the last draw; the row operations read it.
extern SpanRoutines g_SpanTable;
// Selects the set for a format (and builds the tables on first use). False for formats
// without a set; the table then keeps its last set.
bool SelectSpanRoutines(platform::PixelFormat format);
