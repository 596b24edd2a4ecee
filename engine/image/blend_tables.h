#pragma once
// Blend and shade tables on 5-bit channels, and the span routines that draw palettized
// runs into one destination row. One set of routines exists per destination format; a
// draw selects its set once and every row uses it.

#include "engine/image/surface_desc.h"
#include "platform/system/pixel_format.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The same arithmetic on the 5-6-5 bit positions; the green channel's low bit is dropped, as a
// trip through 5-5-5 would drop it.
inline std::uint16_t BlendPixel565(std::uint16_t dst, std::uint16_t src, std::uint8_t alpha) {
    int a = alpha;
    auto mix = [a](int d, int s) {
        int v = d + ((s * a) >> 5) - ((d * a) >> 5);
        return v < 0 ? 0 : v > 31 ? 31 : v;
    };
    int r = mix(dst >> 11, src >> 11);
    int g = mix((dst >> 6) & 31, (src >> 6) & 31);
    int b = mix(dst & 31, src & 31);
    return static_cast<std::uint16_t>((r << 11) | (g << 6) | b);
}

// Span loops on 16-bit words, inline so that row decoders can call them without a jump
// through the set. Is565 picks the layout; 5-6-5 words are shaded and blended on their own bit
// positions, the green channel's low bit dropped as a trip through 5-5-5 would drop it. The
// tables must be built.
namespace span16 {

template <bool Is565>
inline std::uint16_t Pack(int r, int g, int b) {
    return static_cast<std::uint16_t>(Is565 ? (r << 11) | (g << 6) | b : (r << 10) | (g << 5) | b);
}
template <bool Is565>
inline int Red(std::uint16_t c) {
    return Is565 ? c >> 11 : (c >> 10) & 31;
}
template <bool Is565>
inline int Green(std::uint16_t c) {
    return Is565 ? (c >> 6) & 31 : (c >> 5) & 31;
}

template <bool Is565>
inline std::uint16_t Shade(std::uint16_t c, const std::uint16_t* shade) {
    return Pack<Is565>(shade[Red<Is565>(c)], shade[Green<Is565>(c)], shade[c & 31]);
}

// A word with its three channels spread over 32 bits, far enough apart that each can be
// multiplied by a 5-bit factor without reaching the next; Gather undoes it.
template <bool Is565>
inline std::uint32_t Spread(std::uint16_t c) {
    return Is565 ? (c & 0xF81Fu) | ((c & 0x07C0u) << 16) : (c & 0x7C1Fu) | ((c & 0x03E0u) << 16);
}
template <bool Is565>
constexpr std::uint32_t kSpreadMask = Is565 ? 0x07C0F81Fu : 0x03E07C1Fu;
template <bool Is565>
inline std::uint16_t Gather(std::uint32_t v) {
    return static_cast<std::uint16_t>(v | (v >> 16));
}
// c * factor / 32 on each channel, truncated: the shade table's arithmetic.
template <bool Is565>
inline std::uint32_t ScaleSpread(std::uint32_t c, std::uint32_t factor) {
    return ((c * factor) >> 5) & kSpreadMask<Is565>;
}

// Two words in the low halves of a 64-bit word's 32-bit lanes, shaded at once: no lane
// passes 32 bits on the way.
template <bool Is565>
inline std::uint64_t ShadeLanes(std::uint64_t w, std::uint64_t factor) {
    constexpr std::uint64_t kKeep = Is565 ? 0xF81Fu : 0x7C1Fu;
    constexpr std::uint64_t kGreen = Is565 ? 0x07C0u : 0x03E0u;
    constexpr std::uint64_t kMask = kSpreadMask<Is565>;
    std::uint64_t spread = (w & (kKeep | kKeep << 32)) | ((w & (kGreen | kGreen << 32)) << 16);
    std::uint64_t v = ((spread * factor) >> 5) & (kMask | kMask << 32);
    return (v | (v >> 16)) & 0x0000FFFF0000FFFFull;
}

#if defined(__SSE2__)
// Eight words shaded on their own 16-bit lanes: each channel taken down to 5 bits, scaled
// and put back, as Spread, ScaleSpread and Gather do on one word. A shadow is a few pixels
// wide, so this beats spreading words in general registers.
template <bool Is565>
inline __m128i ShadeWords(__m128i w, __m128i factor) {
    constexpr int kRed = Is565 ? 11 : 10, kGreen = Is565 ? 6 : 5;
    const __m128i five = _mm_set1_epi16(31);
    __m128i r = _mm_and_si128(_mm_srli_epi16(w, kRed), five);
    __m128i g = _mm_and_si128(_mm_srli_epi16(w, kGreen), five);
    __m128i b = _mm_and_si128(w, five);
    r = _mm_srli_epi16(_mm_mullo_epi16(r, factor), 5);
    g = _mm_srli_epi16(_mm_mullo_epi16(g, factor), 5);
    b = _mm_srli_epi16(_mm_mullo_epi16(b, factor), 5);
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r, kRed), _mm_slli_epi16(g, kGreen)), b);
}
#endif

template <bool Is565>
inline void ShadowRun(std::uint8_t* p, int count, std::uint8_t level) {
    const std::uint32_t factor = 31u - (level & 31u);
    int i = 0;
#if defined(__SSE2__)
    const __m128i f = _mm_set1_epi16(static_cast<short>(factor));
    for (; i + 7 < count; i += 8, p += 16) {
        __m128i* at = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(at, ShadeWords<Is565>(_mm_loadu_si128(at), f));
    }
    if (i + 3 < count) {
        __m128i* at = reinterpret_cast<__m128i*>(p);
        _mm_storel_epi64(at, ShadeWords<Is565>(_mm_loadl_epi64(at), f));
        i += 4;
        p += 8;
    }
#endif
    for (; i + 3 < count; i += 4, p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        w = ShadeLanes<Is565>(w, factor) | ShadeLanes<Is565>(w >> 16, factor) << 16;
        std::memcpy(p, &w, 8);
    }
    for (; i < count; ++i, p += 2)
        StoreU16(p, Gather<Is565>(ScaleSpread<Is565>(Spread<Is565>(LoadU16(p)), factor)));
}

template <bool Is565>
inline void ShadowLevels(std::uint8_t* p, int count, const std::uint8_t* levels) {
    for (int i = 0; i < count; ++i, p += 2)
        StoreU16(p, Gather<Is565>(ScaleSpread<Is565>(Spread<Is565>(LoadU16(p)), 31u - (levels[i] & 31u))));
}

// pairs: palette index, alpha. d + s*a/32 - d*a/32 per channel never leaves 0..31 for
// alphas up to 31, so the channels can't carry into each other.
template <bool Is565>
inline void BlendPairs(std::uint8_t* p, int count, const std::uint8_t* pairs, const std::uint16_t* palette) {
    for (int i = 0; i < count; ++i, p += 2) {
        std::uint32_t s = Spread<Is565>(palette[pairs[2 * i]]);
        std::uint32_t d = Spread<Is565>(LoadU16(p));
        std::uint32_t a = pairs[2 * i + 1] & 31u;
        StoreU16(p, Gather<Is565>(d + ScaleSpread<Is565>(s, a) - ScaleSpread<Is565>(d, a)));
    }
}

// The same with the palette's colours already spread (Spread<Is565> of each entry).
template <bool Is565>
inline void BlendSpreadPairs(std::uint8_t* p, int count, const std::uint8_t* pairs, const std::uint32_t* spread) {
    for (int i = 0; i < count; ++i, p += 2) {
        std::uint32_t s = spread[pairs[2 * i]];
        std::uint32_t d = Spread<Is565>(LoadU16(p));
        std::uint32_t a = pairs[2 * i + 1] & 31u;
        StoreU16(p, Gather<Is565>(d + ScaleSpread<Is565>(s, a) - ScaleSpread<Is565>(d, a)));
    }
}

// One word mixed into another; alphas above 31 (only damaged data has them) take the
// arithmetic, which the table can't hold.
template <bool Is565>
inline std::uint16_t BlendWord(std::uint16_t d, std::uint16_t s, std::uint8_t alpha) {
    if (alpha > 31)
        return Is565 ? BlendPixel565(d, s, alpha) : BlendPixel555(d, s, alpha);
    const auto& table = g_BlendTable[alpha];
    return Pack<Is565>(table[Red<Is565>(s)][Red<Is565>(d)], table[Green<Is565>(s)][Green<Is565>(d)],
                       table[s & 31][d & 31]);
}

inline std::uint64_t PaletteQuad(const std::uint8_t* indices, const std::uint16_t* palette) {
    return palette[indices[0]] | static_cast<std::uint64_t>(palette[indices[1]]) << 16 |
           static_cast<std::uint64_t>(palette[indices[2]]) << 32 |
           static_cast<std::uint64_t>(palette[indices[3]]) << 48;
}

// Eight pixels from their indices in one 16-byte store: each colour goes straight from the
// palette into its lane, with no shifting and merging in general registers.
inline void PaletteEight(std::uint8_t* p, const std::uint8_t* indices, const std::uint16_t* palette) {
#if defined(__SSE2__)
    __m128i v = _mm_cvtsi32_si128(palette[indices[0]]);
    v = _mm_insert_epi16(v, palette[indices[1]], 1);
    v = _mm_insert_epi16(v, palette[indices[2]], 2);
    v = _mm_insert_epi16(v, palette[indices[3]], 3);
    v = _mm_insert_epi16(v, palette[indices[4]], 4);
    v = _mm_insert_epi16(v, palette[indices[5]], 5);
    v = _mm_insert_epi16(v, palette[indices[6]], 6);
    v = _mm_insert_epi16(v, palette[indices[7]], 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
#else
    StoreU64(p, PaletteQuad(indices, palette));
    StoreU64(p + 8, PaletteQuad(indices + 4, palette));
#endif
}

// Four pixels in one 8-byte store, the colours put into lanes as PaletteEight puts them.
inline void PaletteFour(std::uint8_t* p, const std::uint8_t* indices, const std::uint16_t* palette) {
#if defined(__SSE2__)
    __m128i v = _mm_cvtsi32_si128(palette[indices[0]]);
    v = _mm_insert_epi16(v, palette[indices[1]], 1);
    v = _mm_insert_epi16(v, palette[indices[2]], 2);
    v = _mm_insert_epi16(v, palette[indices[3]], 3);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
#else
    StoreU64(p, PaletteQuad(indices, palette));
#endif
}

// Eight or four pixels per store; the last pixels of a run of four or more are stored again
// over the ones before them, which costs less than a loop for the rest.
inline void PaletteCopy(std::uint8_t* p, int count, const std::uint8_t* indices, const std::uint16_t* palette) {
    if (count >= 8) {
        int i = 0;
        for (; i + 8 <= count; i += 8)
            PaletteEight(p + 2 * i, indices + i, palette);
        if (i < count)
            PaletteEight(p + 2 * (count - 8), indices + count - 8, palette);
        return;
    }
    if (count >= 4) {
        PaletteFour(p, indices, palette);
        PaletteFour(p + 2 * (count - 4), indices + count - 4, palette);
        return;
    }
    if (count & 2) {
        StoreU32(p, palette[indices[0]] | static_cast<std::uint32_t>(palette[indices[1]]) << 16);
        p += 4;
        indices += 2;
    }
    if (count & 1)
        StoreU16(p, palette[indices[0]]);
}

// Four pixels per store, the same way.
inline void SolidFill(std::uint8_t* p, int count, std::uint16_t colour) {
    const std::uint64_t quad = colour * 0x0001000100010001ull;
    if (count >= 4) {
        int i = 0;
        for (; i + 4 <= count; i += 4)
            StoreU64(p + 2 * i, quad);
        if (i < count)
            StoreU64(p + 2 * (count - 4), quad);
        return;
    }
    if (count & 2) {
        StoreU32(p, static_cast<std::uint32_t>(quad));
        p += 4;
    }
    if (count & 1)
        StoreU16(p, colour);
}

} // namespace span16

// Pixels of 24 and 32-bit targets as 5-bit channels in their blue, green and red byte lanes.
namespace lanes {

constexpr std::uint32_t kLanes = 0x001F1F1Fu;

template <int Bytes>
inline void Store(std::uint8_t* p, std::uint32_t bgr) {
    if constexpr (Bytes == 4) {
        StoreU32(p, bgr);
    } else {
        StoreU16(p, static_cast<std::uint16_t>(bgr));
        p[2] = static_cast<std::uint8_t>(bgr >> 16);
    }
}
template <int Bytes>
inline std::uint32_t Load(const std::uint8_t* p) {
    std::uint32_t v = Bytes == 4 ? LoadU32(p) : LoadU16(p) | static_cast<std::uint32_t>(p[2]) << 16;
    return (v >> 3) & kLanes;
}
// c * factor / 32 on each lane, truncated; two multiplies keep each product in its lane.
inline std::uint32_t Scale(std::uint32_t c, std::uint32_t factor) {
    return (((c & 0x001F001Fu) * factor >> 5) & 0x001F001Fu) | (((c & 0x1F00u) * factor >> 5) & 0x1F00u);
}

} // namespace lanes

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
