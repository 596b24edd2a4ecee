/*
 * Checks that the font code finds fonts by key, measures and wraps strings, and draws them into
 * in-memory pixel buffers of several formats. Each fixture test gets a fresh font manager, asks it
 * for a font, draws on a Surface filled with a known value, and then counts pixels or takes the
 * box of changed ones. The fonts render through one shared coverage bitmap that outlives a single
 * draw, so some tests read or fill that bitmap directly. Comparisons against exact colours rely on
 * fully covered pixels, while edges are checked with bounds or small tolerances.
 */
#include "engine/ui/font.h"

#include "platform/debug/debug.h"
#include "platform/font/font.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// The demo data generator's fonts, beside the executables (the suites run in the build folder).
const char* const kFonts = "bin/data/fonts";

// A draw target of one pixel format, filled with one raw pixel value.
struct Surface {
    // A bytes value of 0 derives the pixel width from the format, rounding up: 15 gives (15 + 7) /
    // 8 = 2 and 24 gives 3. A nonzero value overrides it, which is how a 24-bit target gets four
    // bytes a pixel.
    Surface(int w, int h, int format, std::uint32_t fill = 0, int bytes = 0) {
        const int bpp = bytes ? bytes : (format + 7) / 8;
        desc.width = w;
        desc.height = h;
        desc.pitch = w * bpp;
        desc.bitsPerPixel = format;
        memory.resize(static_cast<std::size_t>(desc.pitch) * h);
        // The descriptor points into this object's own vector, so a Surface must stay in place and
        // memory must not be resized afterwards; a copy's bits would still point at the source's
        // pixels.
        desc.bits = memory.data();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Set(x, y, fill);
    }
    // Taken from the pitch rather than the format, because a 24-bit surface may use three or four
    // bytes a pixel. It needs a nonzero width and a pitch without padding.
    int Bytes() const { return desc.pitch / desc.width; }
    // Copies the pixel's bytes into the low end of a zeroed integer, which relies on little-endian
    // order. Coordinates are not checked, so callers must stay inside the target.
    std::uint32_t At(int x, int y) const {
        std::uint32_t v = 0;
        std::memcpy(&v, desc.bits + y * desc.pitch + x * Bytes(), std::min(Bytes(), 4));
        // The fourth byte is masked off so that 32-bit pixels compare as plain 0xRRGGBB; a test
        // that cares about that byte has to read bits itself.
        return Bytes() == 4 ? v & 0xFFFFFF : v;
    }
    void Set(int x, int y, std::uint32_t v) {
        std::memcpy(desc.bits + y * desc.pitch + x * Bytes(), &v, std::min(Bytes(), 4));
    }
    // The smallest box holding every pixel that differs from fill; left > right when none.
    ImageRect Changed(std::uint32_t fill) const {
        // The start values are inverted, so the first differing pixel sets all four edges, and a
        // surface without changes keeps right at -1. The edges are inclusive: a single changed
        // pixel at (5, 7) gives {5, 7, 5, 7}.
        ImageRect box{desc.width, desc.height, -1, -1};
        for (int y = 0; y < desc.height; ++y)
            for (int x = 0; x < desc.width; ++x)
                if (At(x, y) != fill)
                    box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
                           std::max(box.bottom, y)};
        return box;
    }
    int Count(std::uint32_t value) const {
        int n = 0;
        for (int y = 0; y < desc.height; ++y)
            for (int x = 0; x < desc.width; ++x)
                n += At(x, y) == value;
        return n;
    }
    std::vector<std::uint8_t> memory;
    SurfaceDesc desc;
};

// Rectangle edges are inclusive, hence 639 and 479 for a 640 by 480 target.
const ImageRect kWhole640{0, 0, 639, 479};

class Fonts : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so a missing font folder
    // is reported once for a test instead of as a string of drawing failures.
    void SetUp() override { ASSERT_TRUE(std::filesystem::is_directory(kFonts)) << "build the demo_data target first"; }
    CFont* Get(const char* face, int height, std::uint32_t colour = 0xFFFFFF, int supersample = 0, bool shadow = false,
               int dx = 0, int dy = 0, std::uint32_t shadowColour = 0) {
        // Both flags between the colour and the shadow stay false here; tests that need one of
        // them set call GetFont directly.
        return fonts.GetFont(face, height, colour, false, false, shadow, dx, dy, shadowColour, supersample);
    }
    // The framework builds a new fixture for each test, so font pointers and FontCount start
    // afresh and may only be compared within one test.
    CFontManager fonts{kFonts};
};

} // namespace

TEST_F(Fonts, KeysFindTheSameFontAndRefusedFacesStillGetOne) {
    CFont* a = Get("Type No. 12", 16);
    EXPECT_EQ(Get("TYPE NO. 12", 16), a);
    EXPECT_NE(Get("Type No. 12", 17), a);
    EXPECT_NE(Get("Type No. 12", 16, 0xFFFFFF, 1), a);
    EXPECT_NE(fonts.GetFont("Type No. 12", 16, 0xFFFFFF, true, false, false, 0, 0, 0, 0), a);
    // Shadow offsets and colour count only with the shadow on.
    EXPECT_EQ(Get("Type No. 12", 16, 0xFFFFFF, 0, false, 5, 6, 7), a);
    CFont* shadowed = Get("Type No. 12", 16, 0xFFFFFF, 0, true, 1, 1, 0);
    EXPECT_NE(shadowed, a);
    EXPECT_EQ(Get("type no. 12", 16, 0xFFFFFF, 0, true, 1, 1, 0), shadowed);
    EXPECT_NE(Get("Type No. 12", 16, 0xFFFFFF, 0, true, 2, 1, 0), shadowed);
    // Taken before the two long names are requested, so the later count + 2 shows that the refused
    // face gets an entry of its own as well.
    const std::size_t count = fonts.FontCount();

    // 31 characters are refused, 30 are not: the refused font is kept and draws nothing.
    platform::DebugCapture debug;
    // Both fonts are requested only after the capture exists, because the loading message is
    // checked below: it must appear for the accepted name and be absent for the refused one.
    auto* refused = dynamic_cast<CTrueTypeFont*>(Get("abcdefghijklmnopqrstuvwxyz01234", 16));
    auto* accepted = dynamic_cast<CTrueTypeFont*>(Get("abcdefghijklmnopqrstuvwxyz0123", 16));
    ASSERT_TRUE(refused && accepted);
    EXPECT_EQ(fonts.FontCount(), count + 2);
    // Asking again in other letter case must return the stored refused font, so a refusal is
    // remembered under the same case-blind key as a loaded face.
    EXPECT_EQ(Get("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", 16), refused);
    EXPECT_FALSE(refused->HasFace());
    EXPECT_TRUE(accepted->HasFace());
    EXPECT_FALSE(debug.Contains("Loading Font: \"abcdefghijklmnopqrstuvwxyz01234\""));
    EXPECT_TRUE(debug.Contains("Loading Font: \"abcdefghijklmnopqrstuvwxyz0123\""));
    EXPECT_EQ(refused->GetLineHeight(), 1); // callers divide by it
    EXPECT_EQ(refused->GetTextWidth(""), 1);
    EXPECT_EQ(refused->GetTextWidth("abc"), 0);
    EXPECT_EQ(refused->GetTrimmedWidth("abc", -1, false), 0);
    EXPECT_EQ(refused->GetWrapIndex("abc def", 1), -1);
    Surface s(640, 480, 16, 0x1234);
    refused->DrawTextLine(&s.desc, 10, 10, "abc", kWhole640, -1);
    refused->DrawText(&s.desc, "abc", kWhole640, -1);
    EXPECT_EQ(s.Count(0x1234), 640 * 480);
}

TEST_F(Fonts, MeasuresLinesAndTrims) {
    // The same rules must hold at each supersampling setting, since widths are reported in target
    // pixels whatever size the glyphs are rendered at.
    for (int supersample : {0, 1, 2}) {
        SCOPED_TRACE(supersample);
        CFont* f = Get("Arial", 16, 0xFFFFFF, supersample);
        EXPECT_GE(f->GetLineHeight(), 17);
        EXPECT_LE(f->GetLineHeight(), 20);
        // An empty string measures as one line height, not 0; the refused font follows the same
        // rule with 1 for both.
        EXPECT_EQ(f->GetTextWidth(""), f->GetLineHeight());
        const int ab = f->GetTextWidth("ab"), abBlank = f->GetTextWidth("ab ");
        EXPECT_GT(abBlank, ab);
        // With the last argument false, trailing blanks, tabs and line feeds are all left out of
        // the width. With true, as in the next check, only the line feeds go and the blank still
        // counts.
        EXPECT_EQ(f->GetTrimmedWidth("ab \t\n\n", -1, false), ab);
        EXPECT_EQ(f->GetTrimmedWidth("ab \n", -1, true), abBlank);
        // The count is applied before trimming: the first 3 characters are "ab ", whose blank is
        // then dropped, leaving the width of "ab".
        EXPECT_EQ(f->GetTrimmedWidth("ab cd", 3, false), ab);
        EXPECT_EQ(f->GetTrimmedWidth("ab", 40, false), ab); // a count never reads past the NUL
        EXPECT_EQ(f->GetTrimmedWidth("\n\n", -1, true), 0);
        EXPECT_EQ(f->GetTrimmedWidth(" \t", -1, false), 0);
    }
    // The scales measure alike.
    EXPECT_NEAR(Get("Arial", 16, 0xFFFFFF, 2)->GetTextWidth("Brevolt at war"),
                Get("Arial", 16)->GetTextWidth("Brevolt at war"), 3);
}

TEST_F(Fonts, WrapIndicesBreakAtBlanksLineFeedsOrThePassingCharacter) {
    struct Case {
        const char* text;
        int fitting; // characters whose width is the limit (the next one passes it); -1 = wide
        int expected;
    };
    // Results are the index where the line breaks, or -1 for no break. In "ab cd ef gh" the 7
    // fitting characters are "ab cd e"; the f at index 7 passes the limit, and the last blank
    // before it is at 5.
    const Case cases[] = {
        {"ab cdefg", 4, 2},                         // the blank stays on the line, the word moves on
        {"abcdefg", 4, 4},                          // no blank: the character that passes the limit stays
        {" abcdefg", 4, 4},                         // a blank at index 0 counts as none
        {"abc\nde", -1, 3},                         // a line feed breaks even when everything fits
        {"ab cd ef gh", 7, 5}, {"abcdefg", -1, -1}, // it all fits
        {"", -1, -1},
    };
    for (int supersample : {0, 2}) {
        CFont* f = Get("Liberation Sans", 14, 0xFFFFFF, supersample);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + " at scale " + std::to_string(supersample));
            // Wide enough for each of the sample strings, so only a line feed can cause a break.
            int width = 10000;
            if (c.fitting >= 0) {
                // Widths are whole pixels of the target: one more covers the fitting prefix at
                // any scale, and the next character must pass that.
                width = f->GetTrimmedWidth(c.text, c.fitting, true) + (supersample ? 1 : 0);
                // Guards the setup: if the next character did not pass the limit, with its extra
                // pixel when supersampled, the expected index would mean nothing. Trailing blanks
                // are kept in both widths so a prefix that ends in one is not measured short.
                ASSERT_GT(f->GetTrimmedWidth(c.text, c.fitting + 1, true), width);
            }
            EXPECT_EQ(f->GetWrapIndex(c.text, width), c.expected);
        }
    }
}

TEST_F(Fonts, FullCoverageWritesTheExactColourInEveryFormat) {
    // The expected values keep the top bits of each channel: 200 >> 3 = 25, 100 >> 3 = 12 and 50
    // >> 3 = 6. The 16-bit format has six green bits, so there 100 >> 2 = 25.
    struct Case {
        int format, bytes;
        std::uint32_t fill, expected;
    };
    // Colour 0xC86432: red 200, green 100, blue 50.
    const Case cases[] = {
        {15, 2, 0x0000, (25u << 10) | (12u << 5) | 6u},
        {16, 2, 0x0000, (25u << 11) | (25u << 5) | 6u},
        {24, 3, 0x000000, 0xC86432},
        {32, 4, 0x000000, 0xC86432},
        {24, 4, 0x000000, 0xC86432}, // a 24-bit target four bytes a pixel wide draws as 32-bit
    };
    for (const Case& c : cases) {
        // Joins both numbers so the two 24-bit cases differ in a failure message: 243 for three
        // bytes a pixel, 244 for four.
        SCOPED_TRACE(c.format * 10 + c.bytes);
        // The large height gives strokes thick enough to hold many fully covered pixels, the only
        // ones that show the exact colour.
        CFont* f = Get("Liberation Sans", 40, 0xC86432);
        Surface s(640, 480, c.format, c.fill, c.bytes);
        f->DrawTextLine(&s.desc, 100, 50, "Hill", kWhole640, -1);
        EXPECT_GT(s.Count(c.expected), 100);
        const ImageRect box = s.Changed(c.fill);
        EXPECT_GE(box.left, 100);
        EXPECT_GE(box.top, 50);
        EXPECT_LE(box.right, 100 + f->GetTextWidth("Hill"));
        EXPECT_LE(box.bottom, 50 + f->GetLineHeight());
        // At masks this byte away, so it is read from the raw bits. The surface was filled with 0,
        // and drawing must leave that 0 in place.
        if (c.bytes == 4) { // the fourth byte stays
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x)
                    ASSERT_EQ(s.desc.bits[y * s.desc.pitch + 4 * x + 3], 0);
        }
    }
    // 8-bit targets and others take no text.
    Surface eight(640, 480, 8, 7);
    Get("Liberation Sans", 40)->DrawTextLine(&eight.desc, 0, 0, "Hill", kWhole640, -1);
    EXPECT_EQ(eight.Count(7), 640 * 480);
}

TEST_F(Fonts, CoverageLevelsBlendByTheFormatsRules) {
    Get("Arial", 10); // the shared bitmap exists from the first font on
    Surface probe(640, 480, 16);
    // The bitmap has to be sized for a target before its coverage is filled by hand, since the
    // copy below writes straight into that storage.
    ASSERT_TRUE(SharedTextBitmap().FitTarget(probe.desc));
    TextBitmap& bitmap = SharedTextBitmap();
    // Six coverage values stand in for rendered glyphs. The rectangle passed to CopyGlyphs starts
    // at x = 1, so value i lands on pixel i + 1: 255 at x = 1, up to 128 at x = 6. Pixel 7 and row
    // 1 lie inside the rectangle but outside the 6 by 1 coverage area.
    const std::uint8_t levels[] = {255, 0, 1, 7, 8, 128};
    std::copy(std::begin(levels), std::end(levels), bitmap.coverage.begin());
    bitmap.coverageWidth = 6;
    bitmap.coverageHeight = 1;

    const std::uint16_t px555 = (10u << 10) | (21u << 5) | 3u, px565 = (10u << 11) | (43u << 5) | 3u;
    Surface s15(8, 2, 15, px555), s16(8, 2, 16, px565), s24(8, 2, 24, 0x204060);
    for (Surface* s : {&s15, &s16, &s24})
        CopyGlyphs(&s->desc, {1, 0, 7, 1}, 0xF8F8F8);
    // Coverage 255 gives the colour, 0 and 1 to 7 (level 0) leave 15-bit pixels alone; 16-bit
    // pixels lose the lowest green bit only. Beyond the downsampled area nothing changes.
    const std::uint32_t expected15[] = {px555, 0x7FFF, px555, px555, px555, 0, 0, px555};
    // 0xFFDF is red 31, green 62, blue 31: the 16-bit blend treats green as five bits, so its
    // lowest bit ends up clear. For the same reason green 43 becomes 42 at coverage 1 and 7, while
    // coverage 0 at x = 2 leaves the pixel wholly untouched.
    const std::uint32_t expected16[] = {px565, 0xFFDF, px565, px565 & ~0x20u, px565 & ~0x20u, 0, 0, px565};
    for (int x = 0; x < 8; ++x) {
        SCOPED_TRACE(x);
        // Pixels 5 and 6 hold placeholder zeros in the tables; their blended values are worked out
        // separately below.
        if (x != 5 && x != 6) {
            EXPECT_EQ(s15.At(x, 0), expected15[x]);
            EXPECT_EQ(s16.At(x, 0), expected16[x]);
        }
        EXPECT_EQ(s15.At(x, 1), px555);
        EXPECT_EQ(s16.At(x, 1), px565);
        EXPECT_EQ(s24.At(x, 1), 0x204060u);
    }
    // Level 1 (coverage 8): d + 31/32 - d/32 per 5-bit channel.
    EXPECT_EQ(s15.At(5, 0), (10u << 10) | (21u << 5) | 3u);
    // Level 16 (coverage 128): 10 -> 10 + 15 - 5 = 20, 21 -> 21 + 15 - 10 = 26, 3 -> 3 + 15 - 1 = 17.
    EXPECT_EQ(s15.At(6, 0), (20u << 10) | (26u << 5) | 17u);
    // Green 43 is halved to 21 for the blend, gives 21 + 15 - 10 = 26, and is stored shifted by 6
    // so that its lowest bit is 0.
    EXPECT_EQ(s16.At(6, 0), (20u << 11) | (26u << 6) | 17u);
    // 24 bits: (pixel * (255 - a) + text * a) >> 8.
    EXPECT_EQ(s24.At(1, 0), 0xF8F8F8u);
    // Coverage 0 and 255 must bypass the formula. With a = 0 it would turn 0x20 into (32 * 255) >>
    // 8 = 31, and with a = 255 it would turn 0xF8 into 247.
    EXPECT_EQ(s24.At(2, 0), 0x204060u);
    // Coverage 128 works out to blue 43936 >> 8 = 171, green 39872 >> 8 = 155 and red 35808 >> 8 =
    // 139.
    const std::uint32_t b = (0x60 * 127 + 0xF8 * 128) >> 8, g = (0x40 * 127 + 0xF8 * 128) >> 8,
                        r = (0x20 * 127 + 0xF8 * 128) >> 8;
    EXPECT_EQ(s24.At(6, 0), (r << 16) | (g << 8) | b);
}

TEST_F(Fonts, ShadowsTakeDefaultOffsetsByHeight) {
    struct Case {
        int height, dx, dy, wantDx, wantDy;
    };
    // Offsets of 0, 0 ask for the defaults, which grow with the height; the last case shows that
    // explicit offsets, a negative one included, are kept as given.
    const Case cases[] = {{12, 0, 0, 1, 0}, {24, 0, 0, 2, 2}, {38, 0, 0, 3, 3}, {24, 3, -1, 3, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        const std::uint32_t text = 0x00FF00, shade = 0x0000FF;
        auto* f = dynamic_cast<CTrueTypeFont*>(Get("Liberation Sans", c.height, text, 0, true, c.dx, c.dy, shade));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->shadowDx, c.wantDx);
        EXPECT_EQ(f->shadowDy, c.wantDy);

        // Every fully covered text pixel has a fully covered shadow pixel at the offset,
        // unless the text itself lies there.
        Surface plain(640, 480, 32), shadowed(640, 480, 32);
        // The same text without a shadow serves as the reference for where the glyph pixels are.
        Get("Liberation Sans", c.height, text)->DrawTextLine(&plain.desc, 50, 50, "HIT", kWhole640, -1);
        f->DrawTextLine(&shadowed.desc, 50, 50, "HIT", kWhole640, -1);
        const ImageRect p = plain.Changed(0), q = shadowed.Changed(0);
        // The shadowed box must be the union of the text box and its shifted copy. For offsets 3,
        // -1 the right edge moves out by 3 and the top up by 1, while left and bottom stay.
        EXPECT_EQ(q.left, std::min(p.left, p.left + c.wantDx));
        EXPECT_EQ(q.right, std::max(p.right, p.right + c.wantDx));
        EXPECT_EQ(q.top, std::min(p.top, p.top + c.wantDy));
        EXPECT_EQ(q.bottom, std::max(p.bottom, p.bottom + c.wantDy));
        int checked = 0;
        // The scanned area surrounds the text drawn at 50, 50 and stays well inside the target, so
        // adding an offset cannot index past the buffer.
        for (int y = 40; y < 120; ++y)
            for (int x = 40; x < 200; ++x) {
                if (plain.At(x, y) != text)
                    continue;
                EXPECT_EQ(shadowed.At(x, y), text);
                // Only spots the plain text left at 0 are compared; on a partly covered edge pixel
                // the text would be blended over the shade.
                if (plain.At(x + c.wantDx, y + c.wantDy) == 0) {
                    EXPECT_EQ(shadowed.At(x + c.wantDx, y + c.wantDy), shade) << x << "," << y;
                    ++checked;
                }
            }
        // Strokes at height 12 may have too few fully covered pixels to demand a minimum; for the
        // larger sizes this keeps the loop from passing without having compared anything.
        if (c.height >= 24) {
            EXPECT_GT(checked, 5);
        }
    }
}

TEST_F(Fonts, DrawingIsClippedToTheRectangleAndTheTarget) {
    CFont* f = Get("Liberation Serif", 48);
    Surface s(640, 480, 16);
    // The text starts 20 pixels left of and 10 above this rectangle and is wide enough to run past
    // its right side, so clipping is put to work on several edges.
    const ImageRect clip{100, 100, 140, 120};
    f->DrawTextLine(&s.desc, 80, 90, "WWWW", clip, -1);
    ImageRect box = s.Changed(0);
    EXPECT_GE(box.left, 100);
    EXPECT_GE(box.top, 100);
    EXPECT_LE(box.right, 140);
    EXPECT_LE(box.bottom, 120);
    // Without this the box checks could pass on a surface where nothing was drawn: left would be
    // 640 and right -1.
    EXPECT_GT(s.Count(0xFFFF), 20);

    Surface m(640, 480, 16);
    f->DrawText(&m.desc, "WW\nWW\nWW", clip, -1);
    box = m.Changed(0);
    EXPECT_GE(box.left, 100);
    EXPECT_GE(box.top, 100);
    EXPECT_LE(box.right, 140);
    EXPECT_LE(box.bottom, 120);
    EXPECT_GT(m.Count(0xFFFF), 20);

    // Text off every edge of a small target, and glyph areas far larger than the shared bitmap
    // at every scale, stay inside the target, the bitmap and the coverage map.
    for (int supersample : {0, 1, 2}) {
        // The shadow offsets push the glyph area out further still. The shadow colour is 0, the
        // same as the fill, so only the text itself shows up in the changed box.
        CFont* big = Get("Liberation Sans", 200, 0xFFFFFF, supersample, true, 30, 30);
        Surface small(20, 12, 16);
        big->DrawTextLine(&small.desc, -10, -40, "WWWWWWWWWWWWWWWWWWWWWWWW", {-500, -500, 5000, 5000}, -1);
        // An empty box has left greater than right, so this asserts that some text did reach the
        // small target.
        EXPECT_LE(small.Changed(0).left, small.Changed(0).right);
        big->DrawText(&small.desc, "WWWW\nWWWW\nWWWW\nWWWW", {-500, -500, 5000, 5000}, -1);
    }
}

TEST_F(Fonts, TrailingLineFeedsDrawNothing) {
    CFont* f = Get("Arial", 20);
    Surface a(640, 480, 16), b(640, 480, 16), c(640, 480, 16);
    // The count of 5 takes in both line feeds, so they have to be dropped by the drawing itself;
    // the result must match the plain "abc" byte for byte.
    f->DrawTextLine(&a.desc, 10, 10, "abc\n\n", kWhole640, 5);
    f->DrawTextLine(&b.desc, 10, 10, "abc", kWhole640, -1);
    // Here the count is larger than the string. Drawing has to stop at the NUL, and once the line
    // feeds are dropped nothing is left to draw.
    f->DrawTextLine(&c.desc, 10, 10, "\n\n", kWhole640, 5);
    EXPECT_EQ(a.memory, b.memory);
    EXPECT_GT(b.Count(0xFFFF), 10);
    EXPECT_EQ(c.Count(0), 640 * 480);
}

TEST_F(Fonts, LinesOfTextStackByLineHeight) {
    CFont* f = Get("Arial", 20);
    Surface s(640, 480, 16);
    f->DrawText(&s.desc, "HH\nHH", {10, 10, 300, 300}, -1);
    const int h = f->GetLineHeight();
    // Only solid white counts as ink, so faint edge rows do not shift the row found as the first.
    auto rowHasInk = [&](int y) {
        for (int x = 0; x < 640; ++x)
            if (s.At(x, y) == 0xFFFF)
                return true;
        return false;
    };
    int firstInk = 0;
    while (firstInk < 480 && !rowHasInk(firstInk))
        ++firstInk;
    // Stops the test when no ink was found, because the rows derived from firstInk are read
    // without a bounds check.
    ASSERT_LT(firstInk, 480);
    EXPECT_TRUE(rowHasInk(firstInk + h));
    // This is row firstInk + 2 * h + 1, just below where the top of a third line's letters would
    // be, so it must be free of solid ink.
    EXPECT_FALSE(rowHasInk(firstInk - 1 + 2 * h + 2));
    const ImageRect box = s.Changed(0);
    // The block may be no wider than one "HH", so the second line has to return to the left edge
    // and the line feed adds no width.
    EXPECT_LE(box.right, 10 + f->GetTextWidth("HH"));
}

TEST_F(Fonts, TextBlocksStartWhereTheFirstGlyphsOverhangBegins) {
    auto* f =
        dynamic_cast<CTrueTypeFont*>(fonts.GetFont("Liberation Serif", 40, 0xFFFFFF, false, true, false, 0, 0, 0, 0));
    ASSERT_TRUE(f && f->HasFace());
    char first = 0;
    // Keeps the widths of the letter that ended the search, since the loop breaks at once; its
    // negative a is the overhang used in the comparison below.
    platform::GlyphAbc abc;
    // Looping over a std::string leaves out the closing NUL, which a range loop over the literal
    // would visit too.
    for (char c : std::string("jfpy"))
        if (f->font->GetAbcWidths(static_cast<std::uint8_t>(c), &abc) && abc.a < 0) {
            first = c;
            break;
        }
    ASSERT_NE(first, 0) << "no glyph reaches left of its origin";
    const std::string text = std::string(1, first) + "ump";
    // One line starts its pen at x and cuts what reaches left of it; a text block moves the
    // overhang onto the rectangle's left edge and keeps the text's last columns.
    Surface line(640, 480, 16), block(640, 480, 16);
    f->DrawTextLine(&line.desc, 100, 50, text.c_str(), kWhole640, -1);
    f->DrawText(&block.desc, text.c_str(), {100, 50, 639, 479}, -1);
    const ImageRect a = line.Changed(0), b = block.Changed(0);
    EXPECT_GE(a.left, 100);
    EXPECT_EQ(b.left, 100);
    // Subtracting the negative a moves the expected edge right: with a = -3, the block's last
    // column lies 3 pixels beyond that of the single line.
    EXPECT_EQ(b.right, a.right - abc.a);
    // The same at four times the size, in target pixels.
    auto* big =
        dynamic_cast<CTrueTypeFont*>(fonts.GetFont("Liberation Serif", 40, 0xFFFFFF, false, true, false, 0, 0, 0, 2));
    Surface scaled(640, 480, 16);
    big->DrawText(&scaled.desc, text.c_str(), {100, 50, 639, 479}, -1);
    EXPECT_EQ(scaled.Changed(0).left, 100);
    // Glyph measures rounded at the larger scale need not match exactly, so the right edge may
    // differ by up to 2 pixels.
    EXPECT_NEAR(scaled.Changed(0).right, b.right, 2);
}

TEST_F(Fonts, SupersamplingGivesGradedCoverage) {
    // Partly covered pixels are expected even at setting 0, so smooth edges do not depend on
    // supersampling being on.
    for (int supersample : {0, 1, 2}) {
        SCOPED_TRACE(supersample);
        CFont* f = Get("Liberation Serif", 16, 0xFFFFFF, supersample);
        Surface s(640, 480, 32);
        f->DrawTextLine(&s.desc, 20, 20, "Gallop", kWhole640, -1);
        int full = 0, grey = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 200; ++x) {
                const std::uint32_t v = s.At(x, y);
                // Each pixel is sorted by value: exact white is full coverage, 0 is untouched
                // background, and anything between is a graded edge.
                full += v == 0xFFFFFF;
                grey += v != 0 && v != 0xFFFFFF;
            }
        EXPECT_GT(full, 0);
        EXPECT_GT(grey, 20);
        const ImageRect box = s.Changed(0);
        EXPECT_NEAR(box.left, 20, 2);
        EXPECT_NEAR(box.right, 20 + f->GetTextWidth("Gallop"), 3);
    }
}

TEST_F(Fonts, TheSharedBitmapFollowsTheTargetSize) {
    CFont* f = Get("Arial", 16);
    Surface big(800, 600, 16), normal(640, 480, 16);
    f->DrawTextLine(&big.desc, 0, 0, "x", {0, 0, 799, 599}, -1);
    // The bitmap is four times the target in each direction, 800 * 4 = 3200 and 600 * 4 = 2400,
    // even though this font is not supersampled.
    EXPECT_EQ(SharedTextBitmap().width, 3200);
    EXPECT_EQ(SharedTextBitmap().height, 2400);
    EXPECT_EQ(SharedTextBitmap().coverage.size(), 3200u * 2400u);
    // Going back to a smaller target must shrink the bitmap and its coverage map again, and the
    // other drawing call has to refit it just as the first one did.
    f->DrawText(&normal.desc, "x", kWhole640, -1);
    EXPECT_EQ(SharedTextBitmap().width, 2560);
    EXPECT_EQ(SharedTextBitmap().height, 1920);
    EXPECT_EQ(SharedTextBitmap().coverage.size(), 2560u * 1920u);
}

TEST(FontService, TheWorldsCreatorMakesAFontManager) {
    EngineServices services;
    InstallFontManagerCreator(services);
    ASSERT_TRUE(services.createFontManager);
    // The creator hands back a raw pointer that the caller has to delete, so the unique_ptr takes
    // it over straight away.
    std::unique_ptr<CFontManagerInterface> made(services.createFontManager());
    EXPECT_NE(dynamic_cast<CFontManager*>(made.get()), nullptr);
}

TEST_F(Fonts, DrawsTheEightBitSetsLetters) {
    CFont* f = Get("Type No. 12", 24);
    for (const char* text : {"\xE9", "\xDF", "\xF1"}) {
        Surface s(640, 480, 16);
        f->DrawTextLine(&s.desc, 10, 10, text, kWhole640, -1);
        // The byte goes through unsigned char before printing; where char is signed, 0xE9 would
        // otherwise be reported as -23 instead of 233.
        EXPECT_GT(s.Count(0xFFFF), 5) << static_cast<int>(static_cast<unsigned char>(text[0]));
        EXPECT_GT(f->GetTextWidth(text), 5);
    }
    // Text of every byte measures, wraps and draws, shadowed and at every scale.
    std::string every;
    // Starts at 1 because a 0 byte would end the C string. The range includes the line feed, tab
    // and blank, so control and break characters are drawn and measured along with the letters.
    for (int c = 1; c < 256; ++c)
        every += static_cast<char>(c);
    for (int supersample : {0, 1, 2}) {
        CFont* any = Get("Type No. 12", 12, 0xFFFFFF, supersample, true);
        Surface s(640, 480, 15);
        any->DrawTextLine(&s.desc, 0, 0, every.c_str(), kWhole640, -1);
        any->DrawText(&s.desc, every.c_str(), {0, 100, 639, 479}, -1);
        const ImageRect box = s.Changed(0);
        // The string is wider than the target, so its ink has to reach close to the right edge.
        EXPECT_GT(box.right, 600);
        // The single line is drawn at the top and is far less than 100 pixels high, so changes
        // below row 100 must come from the text block.
        EXPECT_GT(box.bottom, 100);
        EXPECT_GT(any->GetTextWidth(every.c_str()), 640);
        EXPECT_GT(any->GetWrapIndex(every.c_str(), 300), 0);
    }
}
