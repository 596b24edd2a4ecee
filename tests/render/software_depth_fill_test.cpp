/*
 * Checks the software triangle fill, which writes one flat colour into 16-bit pixels and
 * interpolated depth into a matching 16-bit buffer; either of the two can be left out. The tests
 * fill small frames and read them back, comparing coverage and depth with a separate barycentric
 * calculation in double and colours with exact values. Depth is z x 65536 held to 0..65535,
 * smaller is nearer, and a pixel belongs to a triangle when its centre does. The last test passes
 * the filled depth on to the particle drawing, which has to respect it.
 */
#include "engine/render/software_depth_fill.h"

#include "engine/render/particle_splat.h"
#include "tests/render/frame16.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// No colour is set here, because the fill takes its colour as a separate argument.
TLVertex V(float x, float y, float z = 0.5f) {
    TLVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.rhw = 1.0f;
    return v;
}

// A target of any size with three pixels of padding a row.
struct Frame : Frame16 {
    // The row pitch differs from the width on purpose: code that steps by the width lands in the
    // wrong place, and writes past a row's end show up in the padding. The default depth is the
    // farthest value, so that any triangle passes the depth test.
    Frame(std::uint32_t width, std::uint32_t height, bool rgb565 = true, std::uint16_t fill = 0,
          std::uint16_t farthest = 0xFFFF)
        : Frame16(width, height, width + 3, rgb565, fill, farthest) {}
};

// Independent reference: barycentric coordinates of the pixel centre, in double. -1 outside,
// -2 where the centre lies too near an edge to call, else the expected depth value.
long Reference(const TLVertex& a, const TLVertex& b, const TLVertex& c, double px, double py) {
    // Twice the signed area of p, q and the point. Its sign tells which side of the edge the point
    // is on, and it is zero on the edge itself.
    const auto edge = [](const TLVertex& p, const TLVertex& q, double x, double y) {
        return (y - p.y) * (double(q.x) - p.x) - (double(q.y) - p.y) * (x - p.x);
    };
    // Dividing by the whole area makes the three weights sum to 1 and be positive inside for
    // either winding. The area must not be zero, so degenerate triangles can't be checked this
    // way.
    const double area = edge(a, b, c.x, c.y);
    const double wa = edge(b, c, px, py) / area, wb = edge(c, a, px, py) / area, wc = edge(a, b, px, py) / area;
    const double nearest = std::min({wa, wb, wc});
    // On an edge the fill rule and float rounding decide, so neither answer is called wrong. This
    // has to come before the sign test, which would otherwise settle such pixels.
    if (std::fabs(nearest) < 1e-9)
        return -2;
    if (nearest < 0.0)
        return -1;
    const double z = wa * a.z + wb * b.z + wc * c.z;
    // z = 0.5 gives 32768. z = 1 would give 65536, one more than 16 bits hold, and is held to
    // 65535.
    return std::lround(std::floor(std::clamp(z * 65536.0, 0.0, 65535.0)));
}

// Fills the triangle depth-only into a cleared frame and checks every pixel with the reference.
void ExpectMatchesReference(Frame& f, const TLVertex& a, const TLVertex& b, const TLVertex& c) {
    const PixelBufferDesc d = f.DepthOnly();
    FillTriangleSoftware(&a, &b, &c, &d, f.depth.data(), 0xFFFFFFFF);
    int covered = 0;
    for (std::uint32_t y = 0; y < f.desc.height; ++y)
        for (std::uint32_t x = 0; x < f.desc.width; ++x) {
            // Samples at the pixel centre: pixel (3, 2) is tested at (3.5, 2.5).
            const long want = Reference(a, b, c, x + 0.5, y + 0.5);
            if (want == -2)
                continue;
            const std::uint16_t got = f.Depth(x, y);
            if (want == -1) {
                EXPECT_EQ(got, 0xFFFF) << "outside at " << x << "," << y;
            } else {
                ++covered;
                // One step of tolerance covers the rounding between the fill's arithmetic and the
                // reference in double.
                EXPECT_NEAR(double(got), double(want), 1.0) << "at " << x << "," << y;
            }
        }
    // Guards against a case that covers no pixel centre, which would otherwise pass without
    // checking any depth.
    EXPECT_GT(covered, 0);
    for (std::uint16_t p : f.pixels)
        ASSERT_EQ(p, 0);
}

TEST(SoftwareDepthFill, SkipsBackFacesOffscreenDegenerateAndNonFiniteTriangles) {
    struct Case {
        const char* name;
        TLVertex a, b, c;
    };
    // The drawn winding is clockwise on screen, with y pointing down; the first case is the
    // control triangle below with two vertices swapped. NaN needs its own cases because ordered
    // comparisons with it are false, so a plain range test can let it through.
    const Case cases[] = {
        {"wound the other way", V(1, 1), V(1, 7), V(7, 1)},
        {"left of the target", V(-9, 1), V(-1, 1), V(-9, 7)},
        {"above the target", V(1, -9), V(7, -9), V(1, -1)},
        {"right of the target", V(9, 1), V(15, 1), V(9, 7)},
        {"below the target", V(1, 9), V(7, 9), V(1, 15)},
        {"degenerate", V(1, 1), V(4, 4), V(7, 7)},
        {"NaN x", V(kNaN, 1), V(7, 1), V(1, 7)},
        {"NaN y", V(1, 1), V(7, kNaN), V(1, 7)},
        {"infinite x", V(1, 1), V(kInf, 1), V(1, 7)},
        {"infinite y", V(1, 1), V(7, 1), V(1, -kInf)},
        {"NaN z", V(1, 1, kNaN), V(7, 1), V(1, 7)},
        {"infinite z", V(1, 1), V(7, 1), V(1, 7, kInf)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Frame f(8, 8);
        FillTriangleSoftware(&k.a, &k.b, &k.c, &f.desc, f.depth.data(), 0xFFFFFFFF);
        const PixelBufferDesc d = f.DepthOnly();
        // The second fill is depth-only, so the rejection is checked on both paths before the
        // frame is examined.
        FillTriangleSoftware(&k.a, &k.b, &k.c, &d, f.depth.data(), 0xFFFFFFFF);
        EXPECT_EQ(f.Touched(), 0);
    }
    // The first triangle the right way round is drawn.
    Frame f(8, 8);
    // The counterpart to the cases above: without it, a fill that never drew anything would pass
    // this test.
    const TLVertex a = V(1, 1), b = V(7, 1), c = V(1, 7);
    FillTriangleSoftware(&a, &b, &c, &f.desc, f.depth.data(), 0xFFFFFFFF);
    EXPECT_GT(f.Touched(), 0);
}

TEST(SoftwareDepthFill, TargetsThatAreNotOursAreLeftAlone) {
    Frame f(8, 8);
    const TLVertex a = V(0, 0), b = V(8, 0), c = V(0, 8);
    // Also 16 bits a pixel, so the size alone doesn't tell it from the supported layouts; the
    // masks have to be looked at.
    PixelBufferDesc argb4444 = f.desc;
    argb4444.redMask = 0xF00;
    argb4444.greenMask = 0xF0;
    argb4444.blueMask = 0xF;
    argb4444.alphaMask = 0xF000;
    // Keeps the 16-bit masks and changes only the sizes, so here it is the pixel size that must
    // cause the refusal.
    PixelBufferDesc rgb32 = f.desc;
    rgb32.bytesPerPixel = 4;
    rgb32.bitCount = 24;
    for (const PixelBufferDesc* d : {&argb4444, &rgb32})
        FillTriangleSoftware(&a, &b, &c, d, f.depth.data(), 0xFFFFFFFF);
    // No pixels and no depth buffer: nothing to write.
    const PixelBufferDesc none = f.DepthOnly();
    FillTriangleSoftware(&a, &b, &c, &none, nullptr, 0xFFFFFFFF);
    FillTriangleSoftware(&a, &b, &c, nullptr, f.depth.data(), 0xFFFFFFFF);
    EXPECT_EQ(f.Touched(), 0);
}

TEST(SoftwareDepthFill, DepthOnlyFillMatchesPerPixelReference) {
    struct Case {
        const char* name;
        TLVertex a, b, c;
    };
    // Fractional coordinates keep the pixel centres off the edges, where the reference gives no
    // answer. The flat cases have two vertices at the same height, so the part above or below the
    // middle vertex is empty and its slope must not be divided by a zero height.
    const Case cases[] = {
        {"general", V(2.3f, 1.7f, 0.1f), V(17.6f, 6.2f, 0.6f), V(6.1f, 12.4f, 0.9f)},
        {"flat top", V(1.2f, 2.0f, 0.2f), V(18.7f, 2.0f, 0.2f), V(9.9f, 11.3f, 0.8f)},
        {"flat bottom", V(9.4f, 0.6f, 0.0f), V(18.2f, 12.1f, 0.5f), V(0.3f, 12.1f, 1.0f)},
        {"mid vertex on the right", V(3.3f, 0.4f, 0.7f), V(19.1f, 4.8f, 0.3f), V(2.2f, 12.7f, 0.5f)},
        {"mid vertex on the left", V(14.3f, 0.4f, 0.25f), V(17.1f, 13.2f, 0.5f), V(1.2f, 5.3f, 0.75f)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Frame f(20, 14);
        ExpectMatchesReference(f, k.a, k.b, k.c);
        // The vertex order does not matter, only the winding.
        Frame g(20, 14);
        // Rotating the three vertices keeps the winding; swapping two of them would turn the
        // triangle into a back face.
        ExpectMatchesReference(g, k.b, k.c, k.a);
        // Stricter than the reference check, which lets the two fills differ by a step: they must
        // agree exactly.
        EXPECT_EQ(f.depth, g.depth);
    }
}

TEST(SoftwareDepthFill, ClipsAtAllFourEdgesWithVerticesFarOutside) {
    struct Case {
        const char* name;
        TLVertex a, b, c;
    };
    // Coordinates such as 1e30 don't fit an integer, and converting them is undefined in C++, so
    // clipping has to happen in floating point first. The largest triangles have constant depth,
    // which leaves rounding of the depth slope out of the check.
    const Case cases[] = {
        {"covers the target", V(-1e6f, -1e6f, 0.5f), V(1e7f, -1e6f, 0.5f), V(-1e6f, 1e7f, 0.5f)},
        {"huge coordinates", V(-1e30f, -1e30f, 0.25f), V(3e30f, -1e30f, 0.25f), V(-1e30f, 3e30f, 0.25f)},
        {"crosses left and right", V(-500.5f, 2.2f, 0.3f), V(600.3f, 4.1f, 0.6f), V(-400.7f, 7.8f, 0.3f)},
        {"crosses top and bottom", V(5.2f, -300.4f, 0.3f), V(9.7f, 400.1f, 0.6f), V(2.1f, 350.6f, 0.4f)},
        {"one vertex past each corner", V(-3.5f, -4.5f, 0.0f), V(25.5f, 1.5f, 0.5f), V(4.5f, 30.5f, 1.0f)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Frame f(12, 10);
        ExpectMatchesReference(f, k.a, k.b, k.c);
    }
    // The colour path stays inside its rows too: padding keeps its fill.
    Frame f(12, 10, true, 0x1234);
    // With a width of 12 the rows are 15 pixels long. The triangle covers the whole target, so
    // columns 0 to 11 must turn white and 12 to 14 keep 0x1234.
    const TLVertex a = V(-1e6f, -1e6f), b = V(1e7f, -1e6f), c = V(-1e6f, 1e7f);
    FillTriangleSoftware(&a, &b, &c, &f.desc, nullptr, 0xFFFFFFFF);
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < f.pitchPixels; ++x)
            ASSERT_EQ(f.Pixel(x, y), x < 12 ? 0xFFFF : 0x1234) << x << "," << y;
}

TEST(SoftwareDepthFill, TargetTallerThanTheOldRowLimitIsFilledToItsLastRow) {
    constexpr std::uint32_t kHeight = 1600;
    Frame f(4, kHeight);
    // Wide enough to cover the four columns down to the bottom: at the last row the slanted edge
    // is still near x = 56.
    const TLVertex a = V(-10, -10, 0.5f), b = V(100, -10, 0.5f), c = V(-10, 4000, 0.5f);
    FillTriangleSoftware(&a, &b, &c, &f.desc, f.depth.data(), 0xFFFFFFFF);
    // Samples the first and last rows and the two on either side of 1200.
    for (std::uint32_t y : {0u, 1199u, 1200u, kHeight - 1}) {
        EXPECT_EQ(f.Depth(0, y), 32768) << y;
        EXPECT_EQ(f.Pixel(0, y), 0xFFFF) << y;
    }
}

TEST(SoftwareDepthFill, DepthTestAllowsTranslucentColoursABiasOfFour) {
    struct Case {
        std::uint32_t value; // the triangle's depth value
        std::uint32_t alpha;
        bool drawn;
    };
    // The buffer holds 1000. An opaque colour passes up to and including 1000, any lower alpha up
    // to 1004; 0xFE already counts as translucent.
    const Case cases[] = {
        {999, 0xFF, true},   {1000, 0xFF, true}, {1001, 0xFF, false}, {1004, 0x80, true},
        {1005, 0x80, false}, {1004, 0x00, true}, {1003, 0xFE, true},  {40000, 0x80, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.value << " alpha " << k.alpha);
        Frame f(6, 6, true, 0x0000, 1000);
        // Dividing by a power of two is exact in float for these values, so scaling back gives the
        // same integer and the limits can be tested to a single step.
        const float z = float(k.value) / 65536.0f;
        const TLVertex a = V(0, 0, z), b = V(6, 0, z), c = V(0, 6, z);
        FillTriangleSoftware(&a, &b, &c, &f.desc, f.depth.data(), (k.alpha << 24) | 0xFFFFFF);
        // A passing triangle stores its own value even when it is farther: 1004 replaces 1000.
        EXPECT_EQ(f.Depth(1, 1), k.drawn ? k.value : 1000);
        // Alpha 0 leaves the black pixel as it was, yet its depth is still written, as the check
        // above shows.
        EXPECT_EQ(f.Pixel(1, 1) != 0, k.drawn && k.alpha != 0);
        // Outside the triangle nothing changes.
        EXPECT_EQ(f.Depth(5, 5), 1000);
    }
}

TEST(SoftwareDepthFill, DepthValuesAreHeldToTheirRange) {
    // The buffer starts at 1, so a depth held to 0 passes the test and can be told from the
    // starting value. -0.5 scales to -32768, which wrapped to 16 bits would be 32768 and fail.
    Frame f(6, 6, true, 0, 1);
    const TLVertex a = V(0, 0, -0.5f), b = V(6, 0, -0.5f), c = V(0, 6, -0.5f);
    FillTriangleSoftware(&a, &b, &c, &f.desc, f.depth.data(), 0xFFFFFFFF);
    EXPECT_EQ(f.Depth(1, 1), 0);
    // The far plane stays the farthest value instead of wrapping to the nearest.
    Frame g(6, 6);
    const TLVertex d = V(0, 0, 1.0f), e = V(6, 0, 1.0f), h = V(0, 6, 1.0f);
    FillTriangleSoftware(&d, &e, &h, &g.desc, g.depth.data(), 0xFFFFFFFF);
    EXPECT_EQ(g.Depth(1, 1), 0xFFFF);
    // The depth check alone can't show that anything was drawn, since the buffer already held
    // 0xFFFF. The white pixel does.
    EXPECT_EQ(g.Pixel(1, 1), 0xFFFF);
}

TEST(SoftwareDepthFill, ColourIsConvertedAndBlendedByAlpha) {
    struct Case {
        const char* name;
        bool rgb565;
        std::uint32_t colour;
        std::uint16_t old, want;
    };
    // 0xFF8040 in 5-6-5 is red 31, green 32, blue 8, or 0xFC08; in 5-5-5 green is 16, giving
    // 0x7E08. Half white over black takes the full 31, 63, 31 to 15, 31, 15 = 0x7BEF, rounded
    // down. A quarter of black over white lowers 31 to 23 in the three channels = 0x5EF7.
    const Case cases[] = {
        {"5-6-5 opaque", true, 0xFFFF8040, 0x1234, 0xFC08},
        {"5-5-5 opaque", false, 0xFFFF8040, 0x1234, 0x7E08},
        {"5-6-5 half white over black", true, 0x80FFFFFF, 0x0000, 0x7BEF},
        {"5-5-5 quarter black over white", false, 0x40000000, 0x7FFF, 0x5EF7},
        {"alpha 0 keeps the pixel", true, 0x00FFFFFF, 0x1234, 0x1234},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The colour must be the same with and without a depth buffer. Depth 0.5 passes against
        // the cleared buffer, so it doesn't hide the triangle.
        for (bool withDepth : {false, true}) {
            Frame f(6, 6, k.rgb565, k.old);
            const TLVertex a = V(0, 0), b = V(6, 0), c = V(0, 6);
            FillTriangleSoftware(&a, &b, &c, &f.desc, withDepth ? f.depth.data() : nullptr, k.colour);
            EXPECT_EQ(f.Pixel(0, 0), k.want);
            // Pixel 4 is the last clear one on the top row: its centre is at (4.5, 0.5), while
            // that of pixel 5 lies right on the slanted edge.
            EXPECT_EQ(f.Pixel(4, 0), k.want);
            EXPECT_EQ(f.Pixel(5, 5), k.old);
        }
    }
}

TEST(SoftwareDepthFill, FilledDepthHidesParticlesBehindIt) {
    Frame f(10, 8);
    // The left half of the screen, at a quarter depth.
    const TLVertex a = V(0, 0, 0.25f), b = V(5, 0, 0.25f), c = V(5, 8, 0.25f), d = V(0, 8, 0.25f);
    // Shares the frame's depth buffer but has no pixels, so the colours seen later can come only
    // from the particles.
    const PixelBufferDesc depthOnly = f.DepthOnly();
    FillTriangleSoftware(&a, &b, &c, &depthOnly, f.depth.data(), 0xFFFFFFFF);
    // The second half of the rectangle, wound the same way as the first; in the order a, d, c it
    // would be skipped as a back face.
    FillTriangleSoftware(&a, &c, &d, &depthOnly, f.depth.data(), 0xFFFFFFFF);
    ASSERT_EQ(f.Depth(2, 4), 16384);
    ASSERT_EQ(f.Depth(7, 4), 0xFFFF);

    // Depth 0.5 is 32768, behind the stored 16384. The next particle has the same depth but stands
    // over cleared depth, and the last, at 0.1, is about 6553 and so in front. They are on
    // separate pixels, so one can't cover for another.
    SplatParticle behind{2.5f, 4.5f, 0.5f, 1.0f, 0xFFFFFFFF};
    SplatParticle beside{7.5f, 4.5f, 0.5f, 1.0f, 0xFFFFFFFF};
    SplatParticle before{2.5f, 2.5f, 0.1f, 1.0f, 0xFFFFFFFF};
    SplatParticles16(&f.desc, f.depth.data(), {&behind, &beside, &before});
    EXPECT_EQ(f.Pixel(2, 4), 0);
    EXPECT_NE(f.Pixel(7, 4), 0);
    EXPECT_NE(f.Pixel(2, 2), 0);
}

} // namespace
