/*
 * Checks SplatParticles16, which blends a 3x3 particle footprint into 16-bit pixels and can test
 * and lower a 16-bit depth buffer. The early tests build a small Frame, hand it particles through
 * Splat and compare pixels and depths with values worked out by hand. The last test runs the same
 * random scene through SplatParticles16 and through ReferenceSplat on separate copies of the
 * buffers, and asks for identical results. Particle order matters throughout, since later
 * particles blend over earlier ones and meet the depths those left behind.
 */
#include "engine/render/particle_splat.h"
#include "tests/render/frame16.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

// The splat's buffers, small enough to check every pixel.
struct Frame : Frame16 {
    // The pitch is wider than the row, so code that mixes up pitch and width lands on a wrong
    // pixel. Depth rows have no such padding: the tests below index them by kWidth.
    static constexpr std::uint32_t kWidth = 8, kHeight = 6, kPitchPixels = 11;

    explicit Frame(bool rgb565 = true, std::uint16_t fill = 0, std::uint16_t farthest = 0xFFFF)
        : Frame16(kWidth, kHeight, kPitchPixels, rgb565, fill, farthest) {}
    // The list is taken by value and not resized once the pointers are gathered, so they stay
    // valid for the call. They keep the list's order, which the overlap tests depend on.
    void Splat(std::vector<SplatParticle> list, bool withDepth = true) {
        std::vector<SplatParticle*> pointers;
        for (SplatParticle& p : list)
            pointers.push_back(&p);
        SplatParticles16(&desc, withDepth ? depth.data() : nullptr, pointers);
    }
};

SplatParticle At(float x, float y, float z, std::uint32_t colour) {
    SplatParticle p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.colour = colour;
    return p;
}

} // namespace

// The weights of an alpha of 255 are 255 (centre), 190 (edges) and 127 (corners).
TEST(ParticleSplat, BlendsTheFootprintWithCentreEdgeAndCornerWeights) {
    struct Case {
        bool rgb565;
        std::uint16_t fill;
        std::uint32_t colour;
        std::uint16_t centre, edge, corner;
    };
    const Case cases[] = {
        {true, 0x0000, 0xFFFFFFFF, 0xFFFF, 0xBDF7, 0x7BEF}, // white on black
        {false, 0x0000, 0xFFFFFFFF, 0x7FFF, 0x5EF7, 0x3DEF},
        {true, 0xFFFF, 0xFF000000, 0x0000, 0x39E7, 0x7BEF},  // black on white
        {false, 0xFFFF, 0xFF000000, 0x0000, 0x1CE7, 0x3DEF}, // bit 15 of a 5-5-5 pixel is cleared
        {true, 0x001F, 0x80FF0000, 0x780F, 0x5813, 0x3817},  // half-strength red on blue
        {false, 0x801F, 0x80FF0000, 0x3C0F, 0x2C13, 0x1C17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rgb565 << " " << std::hex << c.colour);
        Frame f(c.rgb565, c.fill);
        // Coordinates are truncated, not rounded: (3.7, 2.2) has its centre at pixel (3, 2), where
        // rounding would give (4, 2).
        f.Splat({At(3.7f, 2.2f, 0.5f, c.colour)}, false);
        EXPECT_EQ(f.Pixel(3, 2), c.centre);
        for (auto [x, y] : {std::pair{2, 2}, {4, 2}, {3, 1}, {3, 3}})
            EXPECT_EQ(f.Pixel(x, y), c.edge) << x << "," << y;
        for (auto [x, y] : {std::pair{2, 1}, {4, 1}, {2, 3}, {4, 3}})
            EXPECT_EQ(f.Pixel(x, y), c.corner) << x << "," << y;
        // Two pixels from the centre is outside the footprint. For the 5-5-5 cases with bit 15 set
        // in the fill, this also shows that only blended pixels lose that bit.
        EXPECT_EQ(f.Pixel(5, 2), c.fill);
        EXPECT_EQ(f.Pixel(3, 4), c.fill);
    }
}

TEST(ParticleSplat, OnlyParticlesWhoseFootprintFitsAreDrawn) {
    constexpr float w = Frame::kWidth, h = Frame::kHeight;
    struct Case {
        float x, y;
        bool drawn;
    };
    // A centre needs one pixel on each side, so x must lie in [1, 7) and y in [1, 5) here. 6.99
    // truncates to 6 and covers columns 5 to 7, the last one; 7.0 would need column 8. The huge
    // values do not fit a 32-bit int, so the range has to be tested before the conversion.
    const Case cases[] = {
        {0.9f, 2.0f, false},   {1.0f, 2.0f, true},      {w - 1.0f, 2.0f, false}, {w - 1.01f, 2.0f, true},
        {2.0f, 0.99f, false},  {2.0f, h - 1.0f, false}, {2.0f, h - 1.01f, true}, {-0.5f, 2.0f, false},
        {-1e30f, 2.0f, false}, {1e30f, 2.0f, false},    {2.0f, 3e9f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        Frame f;
        f.Splat({At(c.x, c.y, 0.5f, 0xFFFFFFFF)});
        EXPECT_EQ(f.Touched() > 0, c.drawn);
    }
}

TEST(ParticleSplat, ParticlesWithoutAFinitePositionOrDepthAreSkipped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const SplatParticle& bad :
         {At(nan, 2, 0.5f, 0xFFFFFFFF), At(2, nan, 0.5f, 0xFFFFFFFF), At(2, 2, nan, 0xFFFFFFFF),
          At(inf, 2, 0.5f, 0xFFFFFFFF), At(2, -inf, 0.5f, 0xFFFFFFFF), At(2, 2, inf, 0xFFFFFFFF),
          At(2, 2, -inf, 0xFFFFFFFF)}) {
        SCOPED_TRACE(testing::Message() << bad.x << ", " << bad.y << ", " << bad.z);
        Frame f;
        // The good particle after the bad one is still drawn.
        f.Splat({bad, At(5, 3, 0.5f, 0xFFFFFFFF)});
        // The good particle covers columns 4 to 6 only, so a change at (2, 2) could come only from
        // the bad one.
        EXPECT_EQ(f.Pixel(2, 2), 0);
        EXPECT_EQ(f.Depth(2, 2), 0xFFFF);
        EXPECT_EQ(f.Pixel(5, 3), 0xFFFF);
        // Without the depth buffer z is not used, but a bad z is still no particle.
        Frame g;
        g.Splat({bad}, false);
        EXPECT_EQ(g.Touched(), 0);
    }
    // A finite depth far outside 0..1 wraps like any other instead of converting out of range.
    Frame f;
    // 1e12 * 65536 overflows 32 bits but fits in 64. Its low 16 bits are zero, so the stored depth
    // becomes 0 - 64 = 0xFFC0, which still passes against the cleared 0xFFFF.
    f.Splat({At(2, 2, 1e12f, 0xFFFFFFFF)});
    EXPECT_EQ(f.Pixel(2, 2), 0xFFFF);
}

TEST(ParticleSplat, DepthHidesFartherParticlesAndKeepsTheNearest) {
    // 0.25 and 0.5 give 16384 - 64 and 32768 - 64.
    constexpr std::uint16_t kQuarter = 16320, kHalf = 32704;
    {
        Frame f;
        f.Splat({At(3, 3, 0.25f, 0xFFFF0000), At(3, 3, 0.5f, 0xFF00FF00)});
        EXPECT_EQ(f.Pixel(3, 3), 0xF800); // the second, farther one is hidden
        for (std::uint32_t y = 2; y <= 4; ++y)
            for (std::uint32_t x = 2; x <= 4; ++x)
                EXPECT_EQ(f.Depth(x, y), kQuarter);
        EXPECT_EQ(f.Depth(5, 3), 0xFFFF);
    }
    {
        Frame f;
        f.Splat({At(3, 3, 0.5f, 0xFFFF0000), At(3, 3, 0.25f, 0xFF00FF00)});
        EXPECT_EQ(f.Pixel(3, 3), 0x07E0); // nearer, drawn over
        EXPECT_EQ(f.Depth(3, 3), kQuarter);
    }
    {
        // Equal depth is not hidden; cells already nearer keep their value.
        Frame f;
        // Cell (2, 2) is a corner of the footprint around (3, 3), so its nearer value does not
        // hide the particle, and the update must take the minimum instead of overwriting.
        f.depth[2 * Frame::kWidth + 2] = 100;
        f.Splat({At(3, 3, 0.5f, 0xFFFF0000), At(3, 3, 0.5f, 0xFF0000FF)});
        EXPECT_EQ(f.Pixel(3, 3), 0x001F);
        EXPECT_EQ(f.Depth(3, 3), kHalf);
        EXPECT_EQ(f.Depth(2, 2), 100);
    }
    {
        // The test looks at the centre only: a nearer value under an edge cell hides nothing.
        Frame f;
        f.depth[3 * Frame::kWidth + 4] = 0;
        f.Splat({At(3, 3, 0.5f, 0xFFFF0000)});
        EXPECT_EQ(f.Pixel(3, 3), 0xF800);
    }
}

// A z of 1.0 gives 65536 steps, whose low 16 bits are 0; subtracting 64 wraps to 0xFFC0. A z of 0
// gives the same value, so the very nearest depths also end up as the farthest. The three frames
// hold a cell above, just below and equal to that value: only the one below hides the particle.
TEST(ParticleSplat, FarthestDepthWrapsToJustBelowTheClearValue) {
    Frame cleared;
    cleared.Splat({At(3, 3, 1.0f, 0xFFFFFFFF)});
    EXPECT_EQ(cleared.Pixel(3, 3), 0xFFFF);
    EXPECT_EQ(cleared.Depth(3, 3), 0xFFC0);

    Frame nearer(true, 0, 0xFFBF);
    nearer.Splat({At(3, 3, 1.0f, 0xFFFFFFFF)});
    // The arguments repeat the fill and depth this frame was built with, as the defaults would not
    // match its depth.
    EXPECT_EQ(nearer.Touched(0, 0xFFBF), 0);

    Frame equal(true, 0, 0xFFC0);
    equal.Splat({At(3, 3, 1.0f, 0xFFFFFFFF)});
    EXPECT_EQ(equal.Pixel(3, 3), 0xFFFF);
}

// With a weight of 0 the old pixel is still scaled by 255/256. A full channel becomes 248 * 255 =
// 63240, and 63240 >> 11 is 30 instead of 31. Six-bit green drops from 63 to 61, because its
// lowest bit is not carried into the blend.
TEST(ParticleSplat, ZeroAlphaWritesDepthAndDarkensByOneStep) {
    Frame f(true, 0xFFFF);
    f.Splat({At(3, 3, 0.5f, 0x00FFFFFF)});
    for (std::uint32_t y = 2; y <= 4; ++y)
        for (std::uint32_t x = 2; x <= 4; ++x) {
            EXPECT_EQ(f.Pixel(x, y), 0xF7BE);
            EXPECT_EQ(f.Depth(x, y), 32704);
        }
    Frame g(false, 0x7FFF);
    g.Splat({At(3, 3, 0.5f, 0x00000000)});
    EXPECT_EQ(g.Pixel(3, 3), 0x7BDE);
}

TEST(ParticleSplat, OtherTargetsAreLeftAlone) {
    struct Case {
        const char* what;
        std::uint32_t bitCount, bytesPerPixel, greenMask;
        bool locked;
    };
    // Each case breaks one condition: the bit count, the pixel size, a green mask that is neither
    // 0x7E0 nor 0x3E0, or null bits for a surface that is not locked.
    for (const Case c : {Case{"32-bit", 32, 4, 0xFF00, true}, Case{"24 bits of 4 bytes", 24, 4, 0xFF00, true},
                         Case{"4-4-4-4", 16, 2, 0xF0, true}, Case{"unlocked", 16, 2, 0x7E0, false}}) {
        SCOPED_TRACE(c.what);
        Frame f;
        f.desc.bitCount = c.bitCount;
        f.desc.bytesPerPixel = c.bytesPerPixel;
        f.desc.greenMask = c.greenMask;
        if (!c.locked)
            f.desc.bits = nullptr;
        f.Splat({At(3, 3, 0.5f, 0xFFFFFFFF)});
        EXPECT_EQ(f.Touched(), 0);
    }
    SplatParticle p = At(3, 3, 0.5f, 0xFFFFFFFF);
    // There is nothing to compare here; the call only has to return. The next call shows that a
    // null entry is skipped without ending the list.
    SplatParticles16(nullptr, nullptr, {&p});
    Frame f;
    SplatParticles16(&f.desc, f.depth.data(), {nullptr, &p});
    EXPECT_EQ(f.Pixel(3, 3), 0xFFFF);
}

namespace {

// The splat written out pixel by pixel, as plainly as it reads, to hold the fast one against.
void ReferenceSplat(const PixelBufferDesc& t, std::uint16_t* depth, const std::vector<SplatParticle>& list) {
    const bool rgb565 = t.bitCount == 16;
    for (const SplatParticle& p : list) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            continue;
        // Written as a negated "inside" test. Passing it guarantees that the whole 3x3 block is in
        // the buffers, so the loops below need no clipping.
        if (!(p.x >= 1.0f && p.y >= 1.0f && p.x < float(t.width - 1) && p.y < float(t.height - 1)))
            continue;
        const int px = int(p.x), py = int(p.y);
        if (depth) {
            // 64-bit steps hold depths far outside 0..1, and the mask then wraps negative ones
            // too: -0.01 gives -655 steps, 64881 after the mask and 64817 after the subtraction.
            const std::int64_t steps = std::int64_t(double(p.z) * 65536.0);
            const std::uint16_t dz = std::uint16_t((steps & 0xFFFF) - 64);
            // The centre is compared before any of the nine cells is lowered, and a hidden
            // particle leaves both depth and pixels alone.
            if (depth[py * t.width + px] < dz)
                continue;
            for (int y = py - 1; y <= py + 1; ++y)
                for (int x = px - 1; x <= px + 1; ++x) {
                    std::uint16_t& d = depth[y * t.width + x];
                    d = std::min(d, dz);
                }
        }
        const unsigned a = p.colour >> 24, r = (p.colour >> 16) & 0xFF, g = (p.colour >> 8) & 0xFF, b = p.colour & 0xFF;
        for (int y = py - 1; y <= py + 1; ++y)
            for (int x = px - 1; x <= px + 1; ++x) {
                const int away = std::abs(x - px) + std::abs(y - py);
                // The two shifts truncate separately, so this is not quite three quarters: 255
                // gives 127 + 63 = 190, not 191.
                const unsigned w = away == 0 ? a : away == 1 ? (a >> 1) + (a >> 2) : a >> 1;
                // The weights add up to 255, so a blended channel is at most 255 * 255 = 65025 and
                // fits in 16 bits.
                const unsigned k = 255 - w;
                // The pitch counts bytes, so the row is found before the cast to 16-bit pixels.
                std::uint16_t* pixel = reinterpret_cast<std::uint16_t*>(t.bits + y * t.pitch) + x;
                const unsigned c = *pixel;
                const unsigned blue = ((c & 0x1F) * 8 * k + b * w) >> 11;
                // Each channel is widened to 8 bits by position, leaving its low three bits zero.
                // The product's top bits are then the result: red of 5-6-5 already sits in place
                // and needs only the mask. For white at weight 190 over black, 255 * 190 = 0xBD42
                // gives red 0xB800, green 0x5E0 and blue 0x17, together 0xBDF7.
                if (rgb565)
                    *pixel = std::uint16_t((((c >> 8 & 0xF8) * k + r * w) & 0xF800) |
                                           ((((c >> 3) & 0xF8) * k + g * w) >> 5 & 0x7E0) | blue);
                else
                    *pixel = std::uint16_t(((((c >> 7) & 0xF8) * k + r * w) >> 1 & 0x7C00) |
                                           ((((c >> 2) & 0xF8) * k + g * w) >> 6 & 0x3E0) | blue);
            }
    }
}

} // namespace

// Random particles, many overlapping and many at the edges, on random pixels and depths: the
// splat must leave exactly what the plain per-pixel version leaves, padding included.
TEST(ParticleSplat, MatchesThePlainPerPixelBlendOnRandomScenes) {
    // A fixed seed repeats the same sequence on each run. The low 8 bits are dropped because the
    // low bits of such a generator repeat after short periods.
    std::uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    struct Size {
        std::uint32_t width, height, pitchPixels;
    };
    // 3x3 leaves a single possible centre, (1, 1). The sizes with a pitch above the width have
    // padding that must survive.
    for (const Size size : {Size{3, 3, 3}, Size{5, 4, 5}, Size{9, 7, 12}, Size{40, 30, 40}, Size{64, 9, 65}}) {
        for (bool rgb565 : {true, false}) {
            for (bool withDepth : {true, false}) {
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " pitch " << size.pitchPixels
                                                << (rgb565 ? " 5-6-5" : " 5-5-5") << (withDepth ? " depth" : ""));
                // The buffers are exactly their size, so that a read past the last pixel shows.
                std::vector<std::uint16_t> pixels(size.pitchPixels * (size.height - 1) + size.width);
                std::vector<std::uint16_t> depth(size.width * size.height);
                for (std::uint16_t& p : pixels)
                    p = std::uint16_t(next());
                // About a quarter of the cells get the clear value, so enough particles pass the
                // depth test to overlap.
                for (std::uint16_t& d : depth)
                    d = std::uint16_t(next() % 4 == 0 ? 0xFFFF : next());
                std::vector<SplatParticle> list(300);
                for (SplatParticle& p : list) {
                    // Steps of 1/16 from -1 to just under width + 1 hit the limits 1 and width - 1
                    // exactly and also fall outside on both sides.
                    p.x = float(next() % ((size.width + 2) * 16)) / 16.0f - 1.0f;
                    p.y = float(next() % ((size.height + 2) * 16)) / 16.0f - 1.0f;
                    // Runs from about -0.01 to 1.06, so that both ends of the depth range wrap.
                    p.z = float(next() % 70000) / 65536.0f - 0.01f;
                    p.colour = (next() << 8) | (next() & 0xFF);
                }
                // Copied before either version runs, so both start from the same pixels and
                // depths.
                std::vector<std::uint16_t> expectPixels = pixels, expectDepth = depth;
                PixelBufferDesc desc;
                desc.bits = reinterpret_cast<std::uint8_t*>(expectPixels.data());
                desc.width = size.width;
                desc.height = size.height;
                desc.pitch = std::int32_t(size.pitchPixels * 2);
                desc.bytesPerPixel = 2;
                desc.bitCount = rgb565 ? 16 : 15;
                desc.greenMask = rgb565 ? 0x7E0 : 0x3E0;
                ReferenceSplat(desc, withDepth ? expectDepth.data() : nullptr, list);

                // Only the pixel pointer changes between the two runs; size, pitch and format stay
                // the same.
                desc.bits = reinterpret_cast<std::uint8_t*>(pixels.data());
                std::vector<SplatParticle*> pointers;
                for (SplatParticle& p : list)
                    pointers.push_back(&p);
                SplatParticles16(&desc, withDepth ? depth.data() : nullptr, pointers);
                EXPECT_EQ(pixels, expectPixels);
                EXPECT_EQ(depth, expectDepth);
            }
        }
    }
}
