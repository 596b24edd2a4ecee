/*
 * Checks the frame pairs of CCachingRasterizer, each a system surface with a 16-bit depth buffer
 * beside it, without a graphics device. A small subclass supplies the colour buffer description
 * that CreateSoftwareSurfaces takes sizes and formats from, plus a GDI context over a DIB section
 * once a test attaches one. The tests create the pairs, fill them with patterns that depend on
 * position, run a clear, lock or copy, and compare what they read back. Filling and reading lock
 * the surface themselves, so a test must release its own lock and restore a lost surface before it
 * inspects pixels.
 */
#include "engine/render/caching_rasterizer.h"

#include "platform/debug/debug.h"
#include "platform/gdi/draw_context.h"
#include "platform/gfx/system_surface.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using platform::gfx::SystemSurface;
using platform::gfx::SystemSurfaceDesc;

// Width and height differ so that swapped axes show up. A buffer has 16 * 8 = 128 entries, and a
// row of two-byte pixels takes 32 bytes.
constexpr std::uint32_t kWidth = 16, kHeight = 8;

// A caching rasterizer over a colour buffer description of our choosing, with an optional GDI
// context standing in for the device's.
class TestRasterizer : public CCachingRasterizer {
public:
    // The defaults describe 5-6-5 pixels. The green mask matters for two-byte pixels alone; with
    // another pixel size the 8-8-8 masks are set whatever was passed.
    explicit TestRasterizer(std::uint32_t bytesPerPixel = 2, std::uint32_t greenMask = 0x7E0) {
        color.width = kWidth;
        color.height = kHeight;
        color.bytesPerPixel = bytesPerPixel;
        if (bytesPerPixel == 2) {
            // A two-byte green mask other than 0x7E0 selects 5-5-5: 0x3E0 gives red 0x7C00 and 15
            // bits, although a pixel still occupies 16.
            const bool rgb565 = greenMask == 0x7E0;
            color.redMask = rgb565 ? 0xF800 : 0x7C00;
            color.greenMask = greenMask;
            color.blueMask = 0x1F;
            color.bitCount = rgb565 ? 16 : 15;
        } else {
            color.redMask = 0xFF0000;
            color.greenMask = 0xFF00;
            color.blueMask = 0xFF;
            // Counts colour bits and not storage: 8 + 8 + 8 = 24 in a pixel of four bytes.
            color.bitCount = 24;
        }
        // Rows are packed without padding: 32 bytes for two-byte pixels, 64 for four-byte ones.
        // The pitch expectations below depend on it.
        color.pitch = std::int32_t(kWidth * bytesPerPixel);
    }

    // Hands out the member itself, so a test can alter color or clear hasColor after the surfaces
    // exist and the next call sees the change.
    PixelBufferDesc* GetColorBufferDesc() override { return hasColor ? &color : nullptr; }
    PixelBufferDesc* LockColorBuffer() override { return nullptr; }
    PixelBufferDesc* LockSecondaryBuffer() override { return nullptr; }
    void DrawImage2D(const void*, std::uint32_t, const std::uint16_t*, std::uint32_t, CTexture*, CTexture*,
                     std::uint32_t) override {}
    // Gives null until AttachContext has run. A take is counted just when a context is really
    // handed out, so that takes and releases can be compared for balance at the end of a test.
    void GetDeviceContext(platform::DrawContext** out) override {
        *out = section ? &context : nullptr;
        contextsTaken += section ? 1 : 0;
    }
    void ReleaseDeviceContext(platform::DrawContext* dc) override {
        EXPECT_EQ(dc, &context);
        ++contextsReleased;
    }

    // Gives the rasterizer a 16-bit GDI context of the frame's size.
    void AttachContext() {
        // The section has to exist before the context selects it. The context gets a plain
        // pointer, so the section must stay alive for as long as the context draws.
        section = platform::DibSection::Create(int(kWidth), int(kHeight), 16, true);
        context.Select(section.get());
    }

    PixelBufferDesc color;
    bool hasColor = true;
    // Declared before context, and members are destroyed in reverse order, so the context goes
    // away before the section it has selected.
    std::unique_ptr<platform::DibSection> section;
    platform::DrawContext context;
    int contextsTaken = 0, contextsReleased = 0;
};

// Gives each pixel of a 16 by 8 area its own value for one seed, because 131 and 977 share no
// factor and x stays far below 977. A copy that is off by one pixel therefore fails. Example:
// Pattern(2, 1, 6) = 262 + 977 + 47514 = 48753, or 0xBE71.
std::uint16_t Pattern(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    return std::uint16_t((x * 131 + y * 977 + seed * 7919) & 0xFFFF);
}

// Fills a 16-bit surface with a pattern of seed; 0 gives a constant 0x5555.
void FillSurface(SystemSurface* s, std::uint32_t seed) {
    SystemSurfaceDesc d;
    // A failed ASSERT returns from this helper and not from the calling test, which then goes on
    // with an unfilled surface and a recorded failure.
    ASSERT_TRUE(platform::gfx::Succeeded(s->Lock(d)));
    for (std::uint32_t y = 0; y < d.height; ++y)
        for (std::uint32_t x = 0; x < d.width; ++x) {
            const std::uint16_t v = seed ? Pattern(x, y, seed) : 0x5555;
            // Steps rows by the pitch of the lock, which may be larger than the width times two.
            // The factor 2 ties this helper to 16-bit surfaces.
            std::memcpy(static_cast<std::uint8_t*>(d.bits) + y * d.pitch + x * 2, &v, 2);
        }
    s->Unlock();
}

// Returns the pixels row by row without padding, so pixel (x, y) is at y * width + x. The result
// stays empty when the lock gives no pixel pointer.
std::vector<std::uint16_t> ReadSurface(SystemSurface* s) {
    SystemSurfaceDesc d;
    std::vector<std::uint16_t> out;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(platform::gfx::Succeeded(s->Lock(d)));
    if (!d.bits)
        return out;
    for (std::uint32_t y = 0; y < d.height; ++y)
        for (std::uint32_t x = 0; x < d.width; ++x) {
            std::uint16_t v;
            std::memcpy(&v, static_cast<const std::uint8_t*>(d.bits) + y * d.pitch + x * 2, 2);
            out.push_back(v);
        }
    s->Unlock();
    return out;
}

// Unlike ReadSurface this returns the raw bytes, row padding included. Comparing with count * 2
// bytes thus also requires a pitch of exactly 32: 32 * 8 = 256 = 128 * 2.
std::vector<std::uint8_t> SurfaceBytes(SystemSurface* s) {
    SystemSurfaceDesc d;
    EXPECT_TRUE(platform::gfx::Succeeded(s->Lock(d)));
    std::vector<std::uint8_t> out(static_cast<std::uint8_t*>(d.bits),
                                  static_cast<std::uint8_t*>(d.bits) + std::size_t(d.pitch) * d.height);
    s->Unlock();
    return out;
}

std::uint16_t SectionPixel(const platform::DibSection& s, std::uint32_t x, std::uint32_t y) {
    std::uint16_t v;
    // memcpy reads the two bytes without assuming that the row pointer is aligned for a 16-bit
    // value.
    std::memcpy(&v, s.Row(int(y)) + x * 2, 2);
    return v;
}

void SetSectionPixel(platform::DibSection& s, std::uint32_t x, std::uint32_t y, std::uint16_t v) {
    std::memcpy(s.Row(int(y)) + x * 2, &v, 2);
}

} // namespace

// Walks through the three pixel layouts and both calls of CreateSoftwareSurfaces: with false it
// makes the first surface and buffer, with true the second pair as well.
TEST(CachingRasterizer, CreatesSurfacesAndBuffersOfTheColourBuffer) {
    struct Case {
        std::uint32_t bytesPerPixel, greenMask, bitCount, format;
    };
    // The last column is the format number the description must report: two-byte pixels give 23 or
    // 24 depending on the green mask, four-byte pixels 22.
    for (const Case c : {Case{2, 0x7E0, 16, 23}, Case{2, 0x3E0, 15, 24}, Case{4, 0xFF00, 24, 22}}) {
        SCOPED_TRACE(c.format);
        TestRasterizer r(c.bytesPerPixel, c.greenMask);
        EXPECT_EQ(r.GetSurface1(), nullptr);
        EXPECT_EQ(r.GetSoftwareBuffer1(), nullptr);
        // Locking before creation must give null and not touch a surface that does not exist yet.
        EXPECT_EQ(r.LockSurface(), nullptr);

        ASSERT_TRUE(r.CreateSoftwareSurfaces(false));
        EXPECT_NE(r.GetSurface1(), nullptr);
        EXPECT_NE(r.GetSoftwareBuffer1(), nullptr);
        EXPECT_EQ(r.GetSurface2(), nullptr);
        EXPECT_EQ(r.GetSoftwareBuffer2(), nullptr);
        EXPECT_FALSE(r.GetSoftwareMode());

        const PixelBufferDesc* d = r.GetSurfaceDesc();
        // The description is a member of the rasterizer, so its address stays the same. It has
        // sizes and masks from creation on, but a pixel pointer just while the surface is locked.
        EXPECT_EQ(d, &r.surfaceDesc);
        EXPECT_EQ(d->bits, nullptr);
        EXPECT_EQ(d->width, kWidth);
        EXPECT_EQ(d->height, kHeight);
        EXPECT_EQ(d->pitch, std::int32_t(kWidth * c.bytesPerPixel));
        EXPECT_EQ(d->bytesPerPixel, c.bytesPerPixel);
        EXPECT_EQ(d->bitCount, c.bitCount);
        EXPECT_EQ(d->greenMask, c.greenMask);
        EXPECT_EQ(d->alphaMask, 0u);
        EXPECT_EQ(d->format, c.format);
        // Right and bottom are inclusive, which is why they are 15 and 7 and not 16 and 8.
        const SurfaceRect* rect = r.GetPixelFormatDesc();
        EXPECT_EQ(rect->left, 0u);
        EXPECT_EQ(rect->top, 0u);
        EXPECT_EQ(rect->right, kWidth - 1);
        EXPECT_EQ(rect->bottom, kHeight - 1);

        // Set to true first, so the false found afterwards can come from nothing but
        // CreateSoftwareSurfaces resetting the mode.
        r.SetSoftwareMode(true);
        ASSERT_TRUE(r.CreateSoftwareSurfaces(true));
        EXPECT_NE(r.GetSurface2(), nullptr);
        EXPECT_NE(r.GetSoftwareBuffer2(), nullptr);
        EXPECT_FALSE(r.GetSoftwareMode());
    }
}

// A failed creation must also drop the pairs of an earlier successful one. Otherwise later clears
// and copies would work on surfaces that no longer match the colour buffer.
TEST(CachingRasterizer, CreationThatCannotMakeASurfaceLeavesNothing) {
    struct Case {
        const char* what;
        std::uint32_t width, bytesPerPixel;
        bool hasColor;
    };
    for (const Case c : {Case{"no colour buffer", kWidth, 2, false}, Case{"no width", 0, 2, true},
                         Case{"five-byte pixels", kWidth, 5, true}, Case{"too wide", 100000, 2, true}}) {
        SCOPED_TRACE(c.what);
        TestRasterizer r;
        // Succeeds on purpose: without existing pairs the null checks below would pass even if the
        // failing call freed nothing.
        ASSERT_TRUE(r.CreateSoftwareSurfaces(true));
        r.color.width = c.width;
        r.color.bytesPerPixel = c.bytesPerPixel;
        r.hasColor = c.hasColor;
        // Starts after the successful creation, so the message found has to come from the failing
        // call.
        platform::DebugCapture capture;
        EXPECT_FALSE(r.CreateSoftwareSurfaces(true));
        EXPECT_TRUE(capture.Contains("CCachingRasterizer"));
        EXPECT_EQ(r.GetSurface1(), nullptr);
        EXPECT_EQ(r.GetSurface2(), nullptr);
        EXPECT_EQ(r.GetSoftwareBuffer1(), nullptr);
        EXPECT_EQ(r.GetSoftwareBuffer2(), nullptr);
        EXPECT_EQ(r.LockSurface(), nullptr);
        // Everything that works on the pair stays harmless.
        r.ClearSoftwareDepth();
        r.ClearBuffer1(1, 1, 0);
        r.ClearBuffer2();
        EXPECT_FALSE(r.CopyFrame1ToFrame2());
        EXPECT_FALSE(r.CopyFrame2ToFrame1Shifted(0, 0, 0));
        EXPECT_FALSE(r.CopySurface1ToTarget());
    }
}

TEST(CachingRasterizer, ClearsFillBuffersWithTheFarthestDepthAndSurfacesWithTheValue) {
    TestRasterizer r;
    ASSERT_TRUE(r.CreateSoftwareSurfaces(true));
    const std::size_t count = kWidth * kHeight;
    // Compares all 128 entries and returns one result, so a failed check gives one message and not
    // one for each entry.
    auto depthIs = [&](const std::uint16_t* b, std::uint16_t v) {
        for (std::size_t i = 0; i < count; ++i)
            if (b[i] != v)
                return false;
        return true;
    };
    // 7 is neither a cleared depth nor zero, so it marks entries that a call left alone.
    std::fill_n(r.GetSoftwareBuffer1(), count, 7);
    r.ClearSoftwareDepth();
    EXPECT_TRUE(depthIs(r.GetSoftwareBuffer1(), 0xFFFF));

    std::fill_n(r.GetSoftwareBuffer1(), count, 7);
    // The first flag clears the surface, the second the depth buffer. The value is written to each
    // byte, so 0x3C makes a 16-bit pixel 0x3C3C.
    r.ClearBuffer1(1, 0, 0x3C);
    EXPECT_TRUE(depthIs(r.GetSoftwareBuffer1(), 7));
    EXPECT_EQ(SurfaceBytes(r.GetSurface1()), std::vector<std::uint8_t>(count * 2, 0x3C));
    // With the surface flag off, 0x11 must have no effect: the surface keeps 0x3C while the depth
    // buffer goes to 0xFFFF.
    r.ClearBuffer1(0, 1, 0x11);
    EXPECT_TRUE(depthIs(r.GetSoftwareBuffer1(), 0xFFFF));
    EXPECT_EQ(SurfaceBytes(r.GetSurface1()), std::vector<std::uint8_t>(count * 2, 0x3C));

    std::fill_n(r.GetSoftwareBuffer2(), count, 7);
    FillSurface(r.GetSurface2(), 3);
    // Takes no flags: it sets the second depth buffer to 0xFFFF and the second surface to zero
    // bytes in one call.
    r.ClearBuffer2();
    EXPECT_TRUE(depthIs(r.GetSoftwareBuffer2(), 0xFFFF));
    EXPECT_EQ(SurfaceBytes(r.GetSurface2()), std::vector<std::uint8_t>(count * 2, 0));

    // Without a colour buffer description nothing is cleared.
    std::fill_n(r.GetSoftwareBuffer1(), count, 7);
    r.hasColor = false;
    r.ClearSoftwareDepth();
    r.ClearBuffer1(1, 1, 0);
    EXPECT_TRUE(depthIs(r.GetSoftwareBuffer1(), 7));
}

// A surface and its depth buffer are cleared independently. A failed surface lock may skip the
// surface, but must not stop the depth clear.
TEST(CachingRasterizer, ClearsSkipASurfaceThatCannotBeLocked) {
    TestRasterizer r;
    ASSERT_TRUE(r.CreateSoftwareSurfaces(true));
    const std::size_t count = kWidth * kHeight;
    FillSurface(r.GetSurface1(), 0);
    FillSurface(r.GetSurface2(), 0);

    // Surface 1 is held by a lock of its own, surface 2 is lost: the buffers are still cleared.
    ASSERT_NE(r.LockSurface(), nullptr);
    r.GetSurface2()->InjectLoss();
    std::fill_n(r.GetSoftwareBuffer1(), count, 7);
    std::fill_n(r.GetSoftwareBuffer2(), count, 7);
    r.ClearBuffer1(1, 1, 0x00);
    r.ClearBuffer2();
    // The last entry is checked as a sample: it changes from 7 just when the clear runs to the end
    // of the buffer.
    EXPECT_EQ(r.GetSoftwareBuffer1()[count - 1], 0xFFFF);
    EXPECT_EQ(r.GetSoftwareBuffer2()[count - 1], 0xFFFF);

    // Both steps must come before the reads, since ReadSurface needs a lock of its own. The old
    // 0x5555 pixels then prove that the clears left both surfaces alone.
    r.UnlockSurface();
    r.GetSurface2()->Restore();
    EXPECT_EQ(ReadSurface(r.GetSurface1()), std::vector<std::uint16_t>(count, 0x5555));
    EXPECT_EQ(ReadSurface(r.GetSurface2()), std::vector<std::uint16_t>(count, 0x5555));
}

TEST(CachingRasterizer, LockSurfaceDescribesTheLockAndBecomesTheLockedBuffer) {
    TestRasterizer r;
    ASSERT_TRUE(r.CreateSoftwareSurfaces(false));
    // LockSurface returns the same description as GetSurfaceDesc, now with the pixel pointer
    // filled in, and stores it in lockedColorBuffer too.
    PixelBufferDesc* d = r.LockSurface();
    ASSERT_EQ(d, r.GetSurfaceDesc());
    EXPECT_NE(d->bits, nullptr);
    EXPECT_EQ(d->bitCount, 16u);
    EXPECT_EQ(d->pitch, std::int32_t(kWidth * 2));
    EXPECT_EQ(r.lockedColorBuffer, d);
    EXPECT_EQ(r.LockSurface(), nullptr); // already locked
    r.UnlockSurface();
    // d still points at the rasterizer's description after the unlock, so the null seen here is
    // the one that UnlockSurface wrote.
    EXPECT_EQ(d->bits, nullptr);

    r.GetSurface1()->InjectLoss();
    EXPECT_EQ(r.LockSurface(), nullptr);
}

TEST(CachingRasterizer, CopyFrame1ToFrame2CopiesBufferAndSurface) {
    TestRasterizer r;
    ASSERT_TRUE(r.CreateSoftwareSurfaces(true));
    const std::size_t count = kWidth * kHeight;
    // Values run from 0 to 381 in steps of 3, so each entry is distinct and a displaced copy is
    // noticed.
    for (std::size_t i = 0; i < count; ++i)
        r.GetSoftwareBuffer1()[i] = std::uint16_t(i * 3);
    FillSurface(r.GetSurface1(), 5);
    EXPECT_TRUE(r.CopyFrame1ToFrame2());
    EXPECT_EQ(std::vector<std::uint16_t>(r.GetSoftwareBuffer2(), r.GetSoftwareBuffer2() + count),
              std::vector<std::uint16_t>(r.GetSoftwareBuffer1(), r.GetSoftwareBuffer1() + count));
    EXPECT_EQ(ReadSurface(r.GetSurface2()), ReadSurface(r.GetSurface1()));

    // With the first pair alone there is no frame 2. Both copies must report false, and
    // ClearBuffer2 must return without touching anything.
    TestRasterizer single;
    ASSERT_TRUE(single.CreateSoftwareSurfaces(false));
    EXPECT_FALSE(single.CopyFrame1ToFrame2());
    EXPECT_FALSE(single.CopyFrame2ToFrame1Shifted(0, 0, 0));
    single.ClearBuffer2();
}

// A surface copy needs two locks. When the one on surface 2 fails, surface 1 must not stay locked,
// or the next lock of it would fail as well.
TEST(CachingRasterizer, SurfaceCopiesFailOnALostSurfaceAndLeaveTheOtherUnlocked) {
    TestRasterizer r;
    ASSERT_TRUE(r.CreateSoftwareSurfaces(true));
    FillSurface(r.GetSurface1(), 5);
    const std::vector<std::uint16_t> before = ReadSurface(r.GetSurface1());
    r.GetSurface2()->InjectLoss();
    EXPECT_FALSE(r.CopyFrame1ToFrame2());
    EXPECT_FALSE(r.GetSurface1()->IsLocked());
    EXPECT_FALSE(r.CopyFrame2ToFrame1Shifted(1, 1, 0));
    EXPECT_FALSE(r.GetSurface1()->IsLocked());
    // Surface 1 is the target of the shifted copy, so unchanged pixels show that a failed copy
    // writes nothing to it.
    EXPECT_EQ(ReadSurface(r.GetSurface1()), before);
}

// Recomputes for each pixel where it should have come from and compares buffer and surface
// separately, because the margin shrinks the surface copy but not the buffer copy.
TEST(CachingRasterizer, ShiftedCopyMovesFrame2OntoFrame1AndCopiesNothingForWholeShifts) {
    struct Case {
        std::int32_t dx, dy;
        std::uint32_t margin;
    };
    const std::int32_t w = kWidth, h = kHeight;
    // Covers both signs on both axes, the largest shifts that still overlap by one column or row,
    // shifts of exactly the size and beyond, the limits of the integer types, and margins larger
    // than the overlap.
    const Case cases[] = {{0, 0, 0},
                          {3, -2, 0},
                          {-3, 2, 1},
                          {2, 1, 4},
                          {w - 1, 0, 0},
                          {0, 1 - h, 0},
                          {w, 0, 0},
                          {-w, 0, 0},
                          {0, h, 0},
                          {0, -h, 0},
                          {w + 5, -1, 0},
                          {INT_MIN, 0, 0},
                          {0, INT_MAX, 0},
                          {1, 1, 1000},
                          {-1, -1, UINT_MAX},
                          {w - 1, 1, 1},
                          {INT_MIN, INT_MIN, UINT_MAX}};
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy << ", " << c.margin);
        TestRasterizer r;
        ASSERT_TRUE(r.CreateSoftwareSurfaces(true));
        std::uint16_t* b1 = r.GetSoftwareBuffer1();
        std::uint16_t* b2 = r.GetSoftwareBuffer2();
        for (std::uint32_t y = 0; y < kHeight; ++y)
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                // 0xAAAA in the buffer and 0x5555 in the surface mark target pixels that the copy
                // must leave alone.
                b1[y * kWidth + x] = 0xAAAA;
                b2[y * kWidth + x] = Pattern(x, y, 1);
            }
        FillSurface(r.GetSurface1(), 0);
        FillSurface(r.GetSurface2(), 2);
        // Compares in 64 bits, because negating INT_MIN or taking its absolute value would
        // overflow in 32.
        const bool whole =
            std::int64_t(c.dx) >= w || std::int64_t(c.dx) <= -w || std::int64_t(c.dy) >= h || std::int64_t(c.dy) <= -h;

        // The result depends on the shift alone. (1, 1, 1000) leaves no surface pixel to copy and
        // still returns true, since the buffer part is copied.
        EXPECT_EQ(r.CopyFrame2ToFrame1Shifted(c.dx, c.dy, c.margin), !whole);

        const std::vector<std::uint16_t> surface = ReadSurface(r.GetSurface1());
        const std::int64_t cw = whole ? 0 : w - std::abs(std::int64_t(c.dx));
        const std::int64_t ch = whole ? 0 : h - std::abs(std::int64_t(c.dy));
        // For the case (2, 1, 4) the overlap is 14 by 7, which the buffer copies whole, while the
        // surface copies 14 - 4 = 10 by 7 - 4 = 3. A margin above the overlap makes these
        // negative, and then no pixel lies inside.
        const std::int64_t bw = cw - std::int64_t(c.margin), bh = ch - std::int64_t(c.margin);
        // A positive shift moves the target origin, a negative one the source origin. For (-3, 2)
        // the target starts at (0, 2) and the source at (3, 0).
        const std::int64_t tx = std::max<std::int64_t>(c.dx, 0), ty = std::max<std::int64_t>(c.dy, 0);
        const std::int64_t sx = std::max<std::int64_t>(-std::int64_t(c.dx), 0);
        const std::int64_t sy = std::max<std::int64_t>(-std::int64_t(c.dy), 0);
        int wrongBuffer = 0, wrongSurface = 0;
        for (std::int64_t y = 0; y < h; ++y)
            for (std::int64_t x = 0; x < w; ++x) {
                const bool inCopy = x >= tx && x < tx + cw && y >= ty && y < ty + ch;
                const bool inBlit = x >= tx && x < tx + bw && y >= ty && y < ty + bh;
                // Wraps around for pixels left of or above the target area, which does no harm:
                // the values are used just for pixels inside it.
                const std::uint32_t fromX = std::uint32_t(x - tx + sx), fromY = std::uint32_t(y - ty + sy);
                wrongBuffer += b1[y * w + x] != (inCopy ? Pattern(fromX, fromY, 1) : 0xAAAA);
                wrongSurface += surface[y * w + x] != (inBlit ? Pattern(fromX, fromY, 2) : 0x5555);
            }
        EXPECT_EQ(wrongBuffer, 0);
        EXPECT_EQ(wrongSurface, 0);
    }
}

TEST(CachingRasterizer, ContextCopiesGoThroughTheDeviceContext) {
    TestRasterizer r;
    ASSERT_TRUE(r.CreateSoftwareSurfaces(true));
    FillSurface(r.GetSurface1(), 3);
    FillSurface(r.GetSurface2(), 4);

    // Without a context nothing is copied and no context is released.
    EXPECT_FALSE(r.CopySurface1ToTarget());
    EXPECT_FALSE(r.CopySurface2ToTarget());
    EXPECT_FALSE(r.BlitContextToSurface2());
    EXPECT_FALSE(r.BlitContextToSurface2Shifted(1, 1, 0));
    EXPECT_EQ(r.contextsReleased, 0);

    r.AttachContext();
    // This call goes from surface 1 into the context. CopySurface2ToTarget and
    // BlitContextToSurface2 below go the other way.
    EXPECT_TRUE(r.CopySurface1ToTarget());
    int wrong = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x)
            wrong += SectionPixel(*r.section, x, y) != Pattern(x, y, 3);
    EXPECT_EQ(wrong, 0);

    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x)
            SetSectionPixel(*r.section, x, y, Pattern(x, y, 6));
    // Despite its name this reads the context into surface 1, and the next call reads it into
    // surface 2. That is why both surfaces end up equal and hold seed 6, which was written
    // straight into the section.
    EXPECT_TRUE(r.CopySurface2ToTarget());
    EXPECT_TRUE(r.BlitContextToSurface2());
    EXPECT_EQ(ReadSurface(r.GetSurface1()), ReadSurface(r.GetSurface2()));
    // Index 16 + 2 is the pixel (2, 1). Checking it rules out that both surfaces are equal merely
    // because neither was written.
    EXPECT_EQ(ReadSurface(r.GetSurface1())[kWidth + 2], Pattern(2, 1, 6));

    // Surface 2 into the context, moved right by 2 and up by 1.
    FillSurface(r.GetSurface2(), 4);
    EXPECT_TRUE(r.BlitContextToSurface2Shifted(2, -1, 0));
    wrong = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // Columns 0 and 1 and the bottom row get no source pixel and keep seed 6. Pixel (5,
            // 3), for example, receives surface 2's pixel (3, 4).
            const bool moved = x >= 2 && y < kHeight - 1;
            wrong += SectionPixel(*r.section, x, y) != (moved ? Pattern(x - 2, y + 1, 4) : Pattern(x, y, 6));
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(r.BlitContextToSurface2Shifted(std::int32_t(kWidth), 0, 0));

    // A surface that cannot be locked is not copied, and the context still goes back.
    r.GetSurface1()->InjectLoss();
    EXPECT_FALSE(r.CopySurface1ToTarget());
    EXPECT_FALSE(r.CopySurface2ToTarget());
    // Holds across the failing copies too: a context taken before the surface lock failed still
    // has to be given back.
    EXPECT_EQ(r.contextsTaken, r.contextsReleased);
}

TEST(CachingRasterizer, BuffersKeepTheirSizeWhenTheColourBufferGrows) {
    TestRasterizer r;
    ASSERT_TRUE(r.CreateSoftwareSurfaces(true));
    // The description now says 64 by 32, or 2048 pixels, while the buffers still have 128 entries.
    // Clears and copies that took their size from it would write past the end.
    r.color.width = kWidth * 4;
    r.color.height = kHeight * 4;
    r.ClearSoftwareDepth();
    r.ClearBuffer1(1, 1, 0);
    r.ClearBuffer2();
    EXPECT_TRUE(r.CopyFrame1ToFrame2());
    EXPECT_TRUE(r.CopyFrame2ToFrame1Shifted(1, 1, 0));
    // The shifted copy brings entry (14, 6) to the last position, and both hold the cleared depth.
    EXPECT_EQ(r.GetSoftwareBuffer1()[kWidth * kHeight - 1], 0xFFFF);
}

// The colour depth comes from the masks and the pixel size from the storage. Masks 0x7C00, 0x3E0
// and 0x1F give 15 bits in two bytes, and an alpha mask of 0x8000 makes it 16.
TEST(CachingRasterizer, SurfaceDescriptionCountsTheSetBitsOfTheMasks) {
    struct Case {
        std::uint32_t bitCount, r, g, b, a, expectBits;
    };
    for (const Case c : {Case{16, 0xF800, 0x7E0, 0x1F, 0, 16}, Case{16, 0x7C00, 0x3E0, 0x1F, 0, 15},
                         Case{16, 0x7C00, 0x3E0, 0x1F, 0x8000, 16}, Case{32, 0xFF0000, 0xFF00, 0xFF, 0, 24},
                         Case{32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 32}}) {
        SystemSurfaceDesc sd;
        // Much smaller than 5 rows of 12 bytes: the conversion has to pass the address on and must
        // not read pixels through it.
        std::uint8_t pixels[4] = {};
        sd.bits = pixels;
        sd.width = 3;
        sd.height = 5;
        sd.pitch = 12;
        sd.bitCount = c.bitCount;
        sd.redMask = c.r;
        sd.greenMask = c.g;
        sd.blueMask = c.b;
        sd.alphaMask = c.a;
        PixelBufferDesc d;
        PixelBufferDescFromSurface(&d, &sd);
        EXPECT_EQ(d.bits, pixels);
        EXPECT_EQ(d.width, 3u);
        EXPECT_EQ(d.height, 5u);
        EXPECT_EQ(d.pitch, 12);
        EXPECT_EQ(d.bytesPerPixel, c.bitCount / 8);
        EXPECT_EQ(d.bitCount, c.expectBits);
        EXPECT_EQ(d.alphaMask, c.a);
    }
}
