/*
 * Exercises opening a folder of fonts, choosing a face for a request, measuring text and drawing
 * it into memory rasters. The fixture loads the generated demo fonts, and its tests create fonts
 * from that collection and check their metrics or inspect the pixels they draw. Rasters carry
 * guard bytes on both sides, so a stray write next to the pixels shows up. Captured debug output
 * tells a fallback from a real match. The last tests cover the character table and folders with
 * unreadable, partial or no fonts.
 */
#include "platform/font/font.h"

#include "platform/debug/debug.h"
#include "platform/system/charset.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace platform;
using testsupport::TempDir;

namespace {

// The demo data generator's fonts, beside the executables (the suites run in the build folder).
const char* const kFonts = "bin/data/fonts";

// The collection is a member, so it is built anew for each test before SetUp runs. A missing
// folder then fails in SetUp, which keeps the test body from running on an empty collection.
class FontFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(std::filesystem::is_directory(kFonts)) << "build the demo_data target first"; }
    FontCollection fonts{kFonts};
};

// A white-text raster with a guard band of 8 bytes before and after it.
struct TestRaster {
    // A 64 by 40 raster at one byte per pixel takes 2560 bytes plus 16 for the guards. The raster
    // points into this object's own storage, so a copy of the object would still draw into the
    // original's buffer.
    TestRaster(int w, int h, int bpp = 1) : storage(static_cast<std::size_t>(w) * h * bpp + 16, 0) {
        raster.bits = storage.data() + 8;
        raster.width = w;
        raster.height = h;
        raster.pitch = w * bpp;
        raster.bytesPerPixel = bpp;
    }
    // Reads the first byte of a pixel, which stands for the whole pixel as long as the drawn text
    // is grey or white.
    std::uint8_t At(int x, int y) const { return raster.bits[y * raster.pitch + x * raster.bytesPerPixel]; }
    // The guards start as zero and text is drawn in nonzero values, so a nonzero byte here means
    // drawing ran outside the pixels.
    bool GuardsClean() const {
        return std::all_of(storage.begin(), storage.begin() + 8, [](auto b) { return b == 0; }) &&
               std::all_of(storage.end() - 8, storage.end(), [](auto b) { return b == 0; });
    }
    std::vector<std::uint8_t> storage;
    GlyphRaster raster;
};

// Clip edges are inclusive, hence the width and height less one.
RasterClip Whole(const GlyphRaster& r) {
    return {0, 0, r.width - 1, r.height - 1};
}

} // namespace

TEST_F(FontFiles, OpensEveryGeneratedFace) {
    std::vector<std::string> seen;
    // The names are built with their style and sorted, so the comparison does not depend on the
    // order in which the files were opened.
    for (const FontFileFace& f : fonts.Faces())
        seen.push_back(f.family + (f.bold ? " bold" : "") + (f.italic ? " italic" : ""));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"DejaVu Sans", "Liberation Sans", "Liberation Sans bold",
                                              "Liberation Sans bold italic", "Liberation Sans italic",
                                              "Liberation Serif", "Liberation Serif bold",
                                              "Liberation Serif bold italic", "Liberation Serif italic"}));
}

TEST_F(FontFiles, MatchesFamiliesThenAliasesThenTheFallback) {
    // Liberation Sans has a file for each of the four styles, so nothing is synthesised for it.
    // DejaVu Sans comes in one plain file, so bold and italic both have to be faked.
    struct Case {
        const char* face;
        bool bold, italic;
        const char* family;
        bool fakeBold, fakeItalic, fellBack;
    };
    const Case cases[] = {
        {"liberation SERIF", false, false, "Liberation Serif", false, false, false},
        {"Liberation Sans", true, true, "Liberation Sans", false, false, false},
        {"Type No. 12", false, true, "Liberation Serif", false, false, false},
        {"ARIAL", true, false, "Liberation Sans", false, false, false},
        {"MS Sans Serif", false, false, "Liberation Sans", false, false, false},
        {"DejaVu Sans", true, true, "DejaVu Sans", true, true, false},
        {"No Such Face", false, false, "DejaVu Sans", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.face);
        // A fresh capture for each case keeps a fallback message from one request out of the next
        // check.
        DebugCapture debug;
        auto font = fonts.CreateFont({c.face, 16, c.bold, c.italic});
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->Family(), c.family);
        EXPECT_EQ(font->SynthesisedBold(), c.fakeBold);
        EXPECT_EQ(font->SynthesisedItalic(), c.fakeItalic);
        EXPECT_EQ(debug.Contains("not found"), c.fellBack);
    }
    // Heights of zero, below zero or absurdly large give no font at all, not the fallback face.
    EXPECT_EQ(fonts.CreateFont({"Arial", 0, false, false}), nullptr);
    EXPECT_EQ(fonts.CreateFont({"Arial", -5, false, false}), nullptr);
    EXPECT_EQ(fonts.CreateFont({"Arial", 1 << 20, false, false}), nullptr);
}

TEST_F(FontFiles, SizesByEmHeightAndMeasuresWithKerning) {
    auto small = fonts.CreateFont({"Arial", 16, false, false});
    auto large = fonts.CreateFont({"Arial", 64, false, false});
    ASSERT_TRUE(small && large);
    EXPECT_EQ(small->Height(), small->Ascent() + small->Descent());
    // The Windows ascent and descent of the face exceed its em a little.
    EXPECT_GE(small->Height(), 17);
    EXPECT_LE(small->Height(), 20);
    const int w16 = small->MeasureText("Brevolt", 7), w64 = large->MeasureText("Brevolt", 7);
    // Four times the size should give four times the width. The tolerance covers rounding to whole
    // pixels at the small size, which the factor multiplies.
    EXPECT_NEAR(w64, 4 * w16, 8);
    // A kerned pair is narrower than its letters apart; a count stops the measure.
    EXPECT_LT(large->MeasureText("AV", 2), large->MeasureText("A", 1) + large->MeasureText("V", 1));
    EXPECT_EQ(large->MeasureText("AVxyz", 1), large->MeasureText("A", 1));
    // Control characters have no glyph and no width.
    EXPECT_EQ(large->MeasureText("a\tb\n", 4), large->MeasureText("ab", 2));
    GlyphAbc abc;
    EXPECT_FALSE(large->GetAbcWidths('\n', &abc));
    ASSERT_TRUE(large->GetAbcWidths('W', &abc));
    // The space before, the black box and the space after add up to the advance, so one letter's
    // three parts must equal its measured width.
    EXPECT_EQ(abc.a + abc.b + abc.c, large->MeasureText("W", 1));
    EXPECT_GT(abc.b, 0);

    // Measures grow one character at a time to the same width.
    int grown = 0, previous = -1;
    // Feeds StepWidth one character at a time with the one before it, where -1 means there is none
    // yet.
    for (const char c : std::string("AVa\tWo")) {
        grown += large->StepWidth(previous, static_cast<std::uint8_t>(c));
        // A control character does not become the previous one, so the 'a' and 'W' around the tab
        // are still treated as neighbours, as MeasureText does.
        if (c >= 32)
            previous = c;
    }
    EXPECT_EQ(grown, large->MeasureText("AVa\tWo", 6));

    // Three lines give three heights, and the width is that of the widest line.
    EXPECT_EQ(large->MeasureLines("ab\nlonger line\nc", 16, false).height, 3 * large->Height());
    EXPECT_EQ(large->MeasureLines("ab\nlonger line\nc", 16, false).width, large->MeasureText("longer line", 11));
    // In single-line mode the newline does not start a second line, so the height stays at one.
    EXPECT_EQ(large->MeasureLines("ab\ncd", 5, true).height, large->Height());
}

TEST_F(FontFiles, SynthesisedStylesWidenTheGlyphs) {
    auto plain = fonts.CreateFont({"DejaVu Sans", 48, false, false});
    auto bold = fonts.CreateFont({"DejaVu Sans", 48, true, false});
    auto italic = fonts.CreateFont({"DejaVu Sans", 48, false, true});
    ASSERT_TRUE(plain && bold && italic);
    GlyphAbc p, b, i;
    // The letter 'l' is little more than an upright stem, which makes added weight or slant easy
    // to see in its box.
    ASSERT_TRUE(plain->GetAbcWidths('l', &p) && bold->GetAbcWidths('l', &b) && italic->GetAbcWidths('l', &i));
    EXPECT_GT(b.b, p.b);
    EXPECT_GT(bold->MeasureText("llll", 4), plain->MeasureText("llll", 4));
    // The slant leans the stem's top to the right, so its box grows while its advance stays.
    EXPECT_GT(i.b, p.b + 4);
    EXPECT_EQ(italic->MeasureText("l", 1), plain->MeasureText("l", 1));
}

TEST_F(FontFiles, DrawsGreyAntialiasedWhiteGlyphs) {
    auto font = fonts.CreateFont({"Liberation Sans", 40, false, false});
    ASSERT_NE(font, nullptr);
    TestRaster r(200, 60, 3);
    font->DrawLines(r.raster, 4, 2, "lo", 2, true, Whole(r.raster));
    int full = 0, grey = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x) {
            const std::uint8_t* p = r.raster.bits + y * r.raster.pitch + x * 3;
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "white text only";
            // 255 is a fully covered pixel; values between 0 and 255 are partly covered edges.
            // Finding both shows smoothed glyphs rather than plain black and white.
            full += p[0] == 255;
            grey += p[0] > 0 && p[0] < 255;
        }
    EXPECT_GT(full, 100); // the stem of the l
    EXPECT_GT(grey, 20);  // the round o's edges
    // The l's stem stands from the ascent line down to the baseline.
    int column = 4;
    // Looks for the stem along the row two above the baseline, starting at the drawing position.
    // The bound at 40 ends the scan if no fully white pixel is found.
    while (column < 40 && r.At(column, 2 + font->Ascent() - 2) != 255)
        ++column;
    // The same column must be solid about halfway up the ascent and empty just below the baseline,
    // since an 'l' has no descender.
    EXPECT_EQ(r.At(column, 2 + font->Ascent() - 1 - font->Ascent() / 2), 255);
    EXPECT_EQ(r.At(column, 2 + font->Ascent() + 2), 0);
    EXPECT_TRUE(r.GuardsClean());
}

TEST_F(FontFiles, DrawingStaysInsideTheClipAndTheRaster) {
    auto font = fonts.CreateFont({"Liberation Serif", 32, true, true});
    ASSERT_NE(font, nullptr);
    TestRaster r(64, 40);
    // Text that starts left of and above the raster and runs past its right and bottom edges.
    font->DrawLines(r.raster, -20, -10, "WWWWWWWW\nWWWWWWWW", 17, false, {-100, -100, 1000, 1000});
    // The clip passed above is far larger than the raster, so the raster's own bounds have to stop
    // the drawing.
    EXPECT_TRUE(r.GuardsClean());
    int left = 0, right = 0;
    for (int y = 0; y < 40; ++y) {
        // Ink in the first and last columns shows that glyphs crossing an edge are cut there, not
        // dropped whole.
        left += r.At(0, y);
        right += r.At(63, y);
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);

    TestRaster c(64, 40);
    // With inclusive edges this covers columns 10 to 40 and rows 5 to 20, that is 31 by 16 pixels.
    const RasterClip clip{10, 5, 40, 20};
    font->DrawLines(c.raster, 0, 0, "WWWWWW", 6, true, clip);
    int inside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool in = x >= clip.left && x <= clip.right && y >= clip.top && y <= clip.bottom;
            if (!in) {
                ASSERT_EQ(c.At(x, y), 0) << x << "," << y;
            }
            inside += in && c.At(x, y) > 0;
        }
    // Without this check, a font that drew nothing at all would pass the test above.
    EXPECT_GT(inside, 0);
}

TEST_F(FontFiles, DrawsTheEightBitSetsLetters) {
    auto font = fonts.CreateFont({"Type No. 12", 24, false, false});
    ASSERT_NE(font, nullptr);
    // These codes lie above the ASCII range, so they reach a glyph only by way of the character
    // table.
    for (std::uint8_t code : {0xE9, 0xDF, 0xF1, 0x80, 0xC4}) {
        SCOPED_TRACE(code);
        GlyphAbc abc;
        EXPECT_TRUE(font->GetAbcWidths(code, &abc));
        TestRaster r(40, 40);
        // Where char is signed, 0xE9 becomes -23 here, so the text has to be read as unsigned
        // bytes to find the right glyph.
        const char text[2] = {static_cast<char>(code), 0};
        font->DrawLines(r.raster, 4, 4, text, 1, true, Whole(r.raster));
        // A pixel brighter than half shows that something was really drawn, not just that the code
        // has widths.
        EXPECT_TRUE(std::any_of(r.storage.begin(), r.storage.end(), [](auto b) { return b > 128; }));
    }
}

TEST(CharacterSet, TypedAndDrawnCodesShareOneTable) {
    EXPECT_EQ(CharsetToUnicode('A'), U'A');
    EXPECT_EQ(CharsetToUnicode(0xE9), U'\u00E9');
    EXPECT_EQ(CharsetToUnicode(0x80), U'\u20AC');
    EXPECT_EQ(CharsetToUnicode(0x9F), U'\u0178');
    EXPECT_EQ(UnicodeToCharset(U'\u0152'), 0x8C);
    // A character outside the set gives 0, which is why the round trip below starts at code 1.
    EXPECT_EQ(UnicodeToCharset(U'\u4E2D'), 0);
    // The other 255 codes must each come back as themselves, so no two of them may share a Unicode
    // value.
    for (int c = 1; c < 256; ++c)
        EXPECT_EQ(UnicodeToCharset(CharsetToUnicode(static_cast<std::uint8_t>(c))), c) << c;
}

TEST(FontFolder, SkipsWhatFreeTypeRefusesAndOpensNothingElse) {
    TempDir dir;
    dir.Write("broken.ttf", "not a font at all");
    dir.Write("notes.txt", "x");
    // The upper-case extension checks that font files are recognised without regard to case.
    std::filesystem::copy_file(std::string(kFonts) + "/DejaVuSans.ttf", dir.File("Extra.TTF"));
    // This is a readable font under another extension. It is not opened, which is why one face is
    // expected below.
    std::filesystem::copy_file(std::string(kFonts) + "/LiberationSans-Regular.ttf", dir.File("sans.otf"));
    DebugCapture debug;
    FontCollection fonts(dir.Path());
    EXPECT_TRUE(debug.Contains("broken.ttf\" is not a font FreeType can read; skipped"));
    ASSERT_EQ(fonts.Faces().size(), 1u);
    EXPECT_EQ(fonts.Faces()[0].family, "DejaVu Sans");

    // A family whose only file is in another style is still that family.
    TempDir boldOnly;
    std::filesystem::copy_file(std::string(kFonts) + "/LiberationSans-Bold.ttf", boldOnly.File("b.ttf"));
    // The second font is the one a fallback would pick, so a wrong match for the missing regular
    // style would show in the family name.
    std::filesystem::copy_file(std::string(kFonts) + "/DejaVuSans.ttf", boldOnly.File("d.ttf"));
    FontCollection sansBold(boldOnly.Path());
    // Drops what was logged while loading, so the later check concerns the two requests alone.
    debug.Clear();
    for (const char* face : {"Liberation Sans", "Arial"}) {
        auto font = sansBold.CreateFont({face, 16, false, false});
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->Family(), "Liberation Sans") << face;
    }
    EXPECT_FALSE(debug.Contains("not found"));

    TempDir empty;
    debug.Clear();
    FontCollection none(empty.Path());
    EXPECT_TRUE(debug.Contains("no usable fonts"));
    // With no faces loaded there is nothing to fall back on, so even an aliased name gives no
    // font.
    EXPECT_EQ(none.CreateFont({"Arial", 16, false, false}), nullptr);
}
