/*
 * Draws horizontal runs of pixels, shading, copying, filling or blending them, with one set of
 * routines for each of four destination formats. Palette colours and channel arithmetic are 5 bits
 * wide for the formats handled by the templates here, and a per-format Pixel type converts at the
 * moment of loading and storing. Those shading and blending routines look their results up in two
 * shared tables, built on the first request for a set. SelectSpanRoutines therefore has to succeed
 * before anything is drawn through g_SpanTable.
 */
#include "engine/image/blend_tables.h"

#include "engine/image/surface_desc.h"

#include <cstring>

// Indexed by alpha, source channel, destination channel, each 0 to 31.
std::uint8_t g_BlendTable[32][32][32];
// Indexed by shadow level, then channel value; a higher level is darker.
std::uint16_t g_ShadeTable[32][32];
// Holds null routines until SelectSpanRoutines first succeeds.
SpanRoutines g_SpanTable{};

namespace {

using platform::PixelFormat;

// A plain flag with no lock: let the first SpanRoutinesFor call finish before other threads make
// theirs.
bool g_tablesBuilt = false;

// Pixel access for one destination format, on 5-bit channels.
template <PixelFormat Format>
struct Pixel;

// The top bit is ignored on loading and written as 0 by Store, while StoreColour writes the word
// unchanged.
template <>
struct Pixel<PixelFormat::Rgb555> {
    static constexpr int kBytes = 2;
    static void Load(const std::uint8_t* p, int& r, int& g, int& b) {
        std::uint16_t c = LoadU16(p);
        r = (c >> 10) & 31;
        g = (c >> 5) & 31;
        b = c & 31;
    }
    static void Store(std::uint8_t* p, int r, int g, int b) {
        // Nothing is masked, so a channel above 31 would spill into its neighbour; the table
        // entries stay within 0 to 31.
        StoreU16(p, static_cast<std::uint16_t>((r << 10) | (g << 5) | b));
    }
    static void StoreColour(std::uint8_t* p, std::uint16_t c) { StoreU16(p, c); }
    static void SplitColour(std::uint16_t c, int& r, int& g, int& b) {
        r = (c >> 10) & 31;
        g = (c >> 5) & 31;
        b = c & 31;
    }
};

// Bytes lie in the order blue, green, red. A channel keeps its top five bits, so 255 loads as 31
// and is stored back as 248.
template <>
struct Pixel<PixelFormat::Rgb888> {
    static constexpr int kBytes = 3;
    static void Load(const std::uint8_t* p, int& r, int& g, int& b) {
        b = p[0] >> 3;
        g = p[1] >> 3;
        r = p[2] >> 3;
    }
    static void Store(std::uint8_t* p, int r, int g, int b) {
        p[0] = static_cast<std::uint8_t>(b << 3);
        p[1] = static_cast<std::uint8_t>(g << 3);
        p[2] = static_cast<std::uint8_t>(r << 3);
    }
    static void StoreColour(std::uint8_t* p, std::uint16_t c) {
        p[0] = static_cast<std::uint8_t>(c << 3);
        // Shifts green from bits 5-9 to bits 3-7 without unpacking it first: 0x03E0 becomes 0xF8.
        // Red does the same from bits 10-14 with a shift of 7.
        p[1] = static_cast<std::uint8_t>((c >> 2) & 0xF8);
        p[2] = static_cast<std::uint8_t>((c >> 7) & 0xF8);
    }
    static void SplitColour(std::uint16_t c, int& r, int& g, int& b) {
        // The colour being split is a 5-5-5 palette entry, whatever the destination format is.
        Pixel<PixelFormat::Rgb555>::SplitColour(c, r, g, b);
    }
};

template <>
struct Pixel<PixelFormat::Xrgb8888> {
    static constexpr int kBytes = 4;
    static void Load(const std::uint8_t* p, int& r, int& g, int& b) { Pixel<PixelFormat::Rgb888>::Load(p, r, g, b); }
    static void Store(std::uint8_t* p, int r, int g, int b) {
        // Each shift is the channel's byte position plus 3, which puts five bits at the top of the
        // byte. The highest byte is written as 0.
        StoreU32(p, (static_cast<std::uint32_t>(r) << 19) | (static_cast<std::uint32_t>(g) << 11) |
                        (static_cast<std::uint32_t>(b) << 3));
    }
    static void StoreColour(std::uint8_t* p, std::uint16_t c) {
        StoreU32(p, (static_cast<std::uint32_t>((c >> 7) & 0xF8) << 16) |
                        (static_cast<std::uint32_t>((c >> 2) & 0xF8) << 8) | ((c << 3) & 0xF8));
    }
    static void SplitColour(std::uint16_t c, int& r, int& g, int& b) {
        Pixel<PixelFormat::Rgb555>::SplitColour(c, r, g, b);
    }
};

void ShadowRun565(int x, int count, std::uint8_t level, std::uint8_t* row) {
    // x counts pixels, so the byte offset into the row is twice that.
    span16::ShadowRun<true>(row + 2 * x, count, level);
}

void ShadowLevels565(int x, int count, const std::uint8_t* levels, std::uint8_t* row) {
    span16::ShadowLevels<true>(row + 2 * x, count, levels);
}

const std::uint8_t* BlendPairs565(int x, int count, const std::uint8_t* pairs, std::uint8_t* row,
                                  const std::uint16_t* palette) {
    if (count < 1)
        return pairs;
    span16::BlendPairs<true>(row + 2 * x, count, pairs, palette);
    // Returns the first unread source byte, two per pixel, so the caller can carry on with the
    // next run of the same stream. An empty or negative run consumes nothing.
    return pairs + 2 * count;
}

const std::uint8_t* PaletteCopy16(int x, int count, const std::uint8_t* indices, std::uint8_t* row,
                                  const std::uint16_t* palette) {
    if (count < 1)
        return indices;
    span16::PaletteCopy(row + 2 * x, count, indices, palette);
    return indices + count;
}

template <PixelFormat F>
void ShadowRun(int x, int count, std::uint8_t level, std::uint8_t* row) {
    // The mask keeps the row index inside the table, so only the low five bits of a level count.
    // One level serves the whole run, so the row is picked once.
    const std::uint16_t* shade = g_ShadeTable[level & 31];
    std::uint8_t* p = row + x * Pixel<F>::kBytes;
    for (int i = 0; i < count; ++i, p += Pixel<F>::kBytes) {
        int r, g, b;
        Pixel<F>::Load(p, r, g, b);
        Pixel<F>::Store(p, shade[r], shade[g], shade[b]);
    }
}

template <PixelFormat F>
void ShadowLevels(int x, int count, const std::uint8_t* levels, std::uint8_t* row) {
    std::uint8_t* p = row + x * Pixel<F>::kBytes;
    for (int i = 0; i < count; ++i, p += Pixel<F>::kBytes) {
        // Here each pixel has its own level byte, so the table row is picked again inside the
        // loop.
        const std::uint16_t* shade = g_ShadeTable[levels[i] & 31];
        int r, g, b;
        Pixel<F>::Load(p, r, g, b);
        Pixel<F>::Store(p, shade[r], shade[g], shade[b]);
    }
}

template <PixelFormat F>
const std::uint8_t* PaletteCopy(int x, int count, const std::uint8_t* indices, std::uint8_t* row,
                                const std::uint16_t* palette) {
    if (count < 1)
        return indices;
    std::uint8_t* p = row + x * Pixel<F>::kBytes;
    // One index byte per pixel; the palette must have an entry for every index that occurs in the
    // run.
    for (int i = 0; i < count; ++i, p += Pixel<F>::kBytes)
        Pixel<F>::StoreColour(p, palette[indices[i]]);
    return indices + count;
}

// 16-bit words: two pixels per 32-bit store.
void SolidFill16(std::uint8_t* row, int x, int count, std::uint16_t colour) {
    std::uint8_t* p = row + 2 * x;
    // Repeats the colour in both halves: 0x1234 becomes 0x12341234.
    std::uint32_t pair = colour * 0x10001u;
    int i = 0;
    // A count of 5 makes two double stores and leaves i at 4, so the single store below writes the
    // fifth pixel. A count of 0 or less writes nothing.
    for (; i + 1 < count; i += 2, p += 4)
        StoreU32(p, pair);
    if (i < count)
        StoreU16(p, colour);
}

template <PixelFormat F>
void SolidFill(std::uint8_t* row, int x, int count, std::uint16_t colour) {
    std::uint8_t* p = row + x * Pixel<F>::kBytes;
    for (int i = 0; i < count; ++i, p += Pixel<F>::kBytes)
        Pixel<F>::StoreColour(p, colour);
}

template <PixelFormat F>
const std::uint8_t* BlendPairs(int x, int count, const std::uint8_t* pairs, std::uint8_t* row,
                               const std::uint16_t* palette) {
    if (count < 1)
        return pairs;
    std::uint8_t* p = row + x * Pixel<F>::kBytes;
    for (int i = 0; i < count; ++i, p += Pixel<F>::kBytes) {
        int sr, sg, sb, dr, dg, db;
        // Each pair is a palette index followed by an alpha byte, of which only the low five bits
        // are used.
        Pixel<F>::SplitColour(palette[pairs[2 * i]], sr, sg, sb);
        const auto& table = g_BlendTable[pairs[2 * i + 1] & 31];
        // The destination must be read before the store, since each new channel depends on the old
        // one.
        Pixel<F>::Load(p, dr, dg, db);
        Pixel<F>::Store(p, table[sr][dr], table[sg][dg], table[sb][db]);
    }
    return pairs + 2 * count;
}

template <PixelFormat F>
constexpr SpanRoutines MakeSet(void (*fill)(std::uint8_t*, int, int, std::uint16_t)) {
    // The initialisers are positional, so their order must follow the fields of SpanRoutines.
    return SpanRoutines{&ShadowRun<F>, &ShadowLevels<F>, &PaletteCopy<F>, fill, &BlendPairs<F>, F, Pixel<F>::kBytes};
}

// The 5-6-5 set shares the plain copy and fill with the 5-5-5 set.
const SpanRoutines kSet15 = {&ShadowRun<PixelFormat::Rgb555>,
                             &ShadowLevels<PixelFormat::Rgb555>,
                             &PaletteCopy16,
                             &SolidFill16,
                             &BlendPairs<PixelFormat::Rgb555>,
                             PixelFormat::Rgb555,
                             2};
const SpanRoutines kSet16 = {
    &ShadowRun565, &ShadowLevels565, &PaletteCopy16, &SolidFill16, &BlendPairs565, PixelFormat::Rgb565, 2};
const SpanRoutines kSet24 = MakeSet<PixelFormat::Rgb888>(&SolidFill<PixelFormat::Rgb888>);
const SpanRoutines kSet32 = MakeSet<PixelFormat::Xrgb8888>(&SolidFill<PixelFormat::Xrgb8888>);

} // namespace

void BuildBlendTables() {
    for (int a = 0; a < 32; ++a)
        for (int s = 0; s < 32; ++s)
            for (int d = 0; d < 32; ++d) {
                // Each product is cut to an integer separately: a = 20, s = 10, d = 30 gives 30 +
                // 6 - 18 = 18. Alpha 0 keeps the destination exactly, but alpha 31 is not a full
                // replacement: s = 31 over d = 0 gives 30.
                int v = d + s * a / 32 - d * a / 32;
                g_BlendTable[a][s][d] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 31 ? 31 : v);
            }
    for (int level = 0; level < 32; ++level)
        for (int c = 0; c < 32; ++c)
            g_ShadeTable[level][c] = static_cast<std::uint16_t>((31 - level) * c / 32);
    g_tablesBuilt = true;
}

const SpanRoutines* SpanRoutinesFor(PixelFormat format) {
    // Building here means no caller can get a set whose tables are still empty.
    if (!g_tablesBuilt)
        BuildBlendTables();
    switch (format) {
        case PixelFormat::Rgb555:
            return &kSet15;
        case PixelFormat::Rgb565:
            return &kSet16;
        case PixelFormat::Rgb888:
            return &kSet24;
        case PixelFormat::Xrgb8888:
            return &kSet32;
        default:
            // A format without a set gives null, which callers must check before use.
            return nullptr;
    }
}

bool SelectSpanRoutines(PixelFormat format) {
    const SpanRoutines* set = SpanRoutinesFor(format);
    if (!set)
        return false;
    // Copies the whole set, so code that draws through g_SpanTable switches format with its next
    // call.
    g_SpanTable = *set;
    return true;
}
