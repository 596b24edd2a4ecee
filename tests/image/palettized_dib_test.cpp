/*
 * Draws small hand-built sprites with the palettized QK image and compares the target byte for
 * byte with a second, plain decoder. Row bytes go through MakeQK into a block that Attached hands
 * to the image, while Reference turns the same rows into one Op per pixel and Expected applies
 * those to a copy of the target. That copy has to be taken before the draw. Other tests cover
 * pixel queries, palette conversion, saving and loading, damaged blocks, cloning and the tool
 * exports. The image works inside the attached block, so a palette conversion shows up in the
 * test's own bytes.
 */
#include "engine/image/palettized_dib.h"

#include "engine/image/blend_tables.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Read as 5-5-5, entries 0 to 3 are full red, green, blue and white. Entry 4 has 16 in all three
// channels (16 * 0x421 = 0x4210), which the gamma test relies on.
const std::vector<std::uint16_t> kPalette = {0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x4210};

// Every run code, runs that cross the positions the clipping tests cut at, an empty row.
std::vector<Bytes> SpriteRows() {
    // Rows are 12 pixels wide. Row 0 has 3 transparent pixels, 3 from index bytes and 3 of one
    // colour, leaving columns 9 to 11 to the end code. Row 1 has 4 blended, 4 shadowed at a single
    // level and 4 from index bytes. Row 2 has 5 shadowed at their own levels, 2 transparent and 5
    // of one colour. Coordinates in the tests below are read off this layout, so a change here
    // moves their expected values.
    return {
        Cat({Long(1, 3), Long(3, 3, {0, 1, 2}), Bytes{0x80 | 3, 3}, Bytes{0}}),
        Cat({Long(2, 4, {0, 8, 1, 16, 2, 24, 3, 31}), Long(5, 4, {10}), Bytes{0xC0 | 4, 3, 2, 1, 0}, Bytes{0}}),
        Cat({Long(4, 5, {0, 5, 10, 20, 31}), Long(1, 2), Bytes{0x80 | 5, 1}, Bytes{0}}),
        Bytes{0},
        Cat({Bytes{0xC0 | 12, 4, 3, 2, 1, 0, 4, 3, 2, 1, 0, 4, 3}, Bytes{0}}),
    };
}

// The sprite decoded by a plain reading of the run codes.
std::vector<std::vector<Op>> Reference(const std::vector<Bytes>& rows, int width,
                                       const std::vector<std::uint16_t>& palette) {
    std::vector<std::vector<Op>> out;
    for (const auto& r : rows) {
        // Pixels that no run reaches keep the default Op, the same value a transparent run puts,
        // so a row may end early.
        std::vector<Op> ops(width);
        std::size_t i = 0;
        int x = 0;
        auto put = [&](Op op) {
            if (x < width)
                ops[x] = op;
            ++x;
        };
        while (i < r.size() && r[i] != 0) {
            std::uint8_t code = r[i];
            // Both short codes hold their count in the low six bits, at most 63. From 0xC0 up one
            // index byte follows per pixel; from 0x80 to 0xBF one index serves the whole run. The
            // 0xC0 test has to come first, since such a code would pass the 0x80 test too.
            if (code >= 0xC0) {
                for (int k = 0; k < (code & 0x3F); ++k)
                    put(Op{Op::kColour, palette[r[i + 1 + k]], 0});
                i += 1 + (code & 0x3F);
                continue;
            }
            if (code >= 0x80) {
                for (int k = 0; k < (code & 0x3F); ++k)
                    put(Op{Op::kColour, palette[r[i + 1]], 0});
                i += 2;
                continue;
            }
            // Long codes carry a 16-bit count, low byte first, ahead of their data.
            int n = r[i + 1] | (r[i + 2] << 8);
            const std::uint8_t* d = &r[i + 3];
            for (int k = 0; k < n; ++k) {
                if (code == 1)
                    put(Op{});
                if (code == 2)
                    put(Op{Op::kBlend, palette[d[2 * k]], d[2 * k + 1]});
                if (code == 3)
                    put(Op{Op::kColour, palette[d[k]], 0});
                if (code == 4)
                    put(Op{Op::kShadow, 0, d[k]});
                if (code == 5)
                    put(Op{Op::kShadow, 0, d[0]});
            }
            // The step has to match the data size of the code: two bytes a pixel for blends
            // (index, level), one byte in all for a single shadow level, none for transparent
            // runs, otherwise one a pixel. In row 0 of the sprite i goes 0, 3, 9, 11, where the
            // end code stops the loop.
            i += 3 + (code == 2 ? 2 * n : code == 5 ? 1 : code == 1 ? 0 : n);
        }
        out.push_back(ops);
    }
    return out;
}

// The target as drawing the sprite at (x, y) must leave it; scale 2 for doubled draws.
TestSurface Expected(const TestSurface& before, const std::vector<std::vector<Op>>& ref, int x, int y, int scale = 1) {
    TestSurface out = before;
    int format = out.desc.bitsPerPixel;
    for (int sy = 0; sy < static_cast<int>(ref.size()); ++sy)
        for (int sx = 0; sx < static_cast<int>(ref[sy].size()); ++sx)
            for (int k = 0; k < scale * scale; ++k) {
                // k walks the square that one source pixel covers: at scale 2, k = 0 to 3 gives
                // the offsets (0,0), (1,0), (0,1), (1,1).
                int tx = x + sx * scale + k % scale, ty = y + sy * scale + k / scale;
                if (tx < 0 || ty < 0 || tx >= out.desc.width || ty >= out.desc.height)
                    continue;
                const Op& op = ref[sy][sx];
                // Only a 16-bit target is given a ready 5-6-5 word for the colour; the other
                // formats pass -1.
                RefApply(out.At(tx, ty), format, op, format == 16 ? Rgb555To565(op.colour) : -1);
            }
    return out;
}

// A failed ASSERT returns from this helper only, so a test that should stop there has to check
// HasFatalFailure itself. The loop runs over the size of actual, so expected must not be smaller.
void ExpectSame(TestSurface& actual, TestSurface& expected) {
    for (int y = 0; y < actual.desc.height; ++y)
        for (int x = 0; x < actual.desc.width; ++x) {
            int n = BytesPerPixelOf(actual.desc.bitsPerPixel);
            ASSERT_EQ(0, std::memcmp(actual.At(x, y), expected.At(x, y), n))
                << "pixel " << x << "," << y << " format " << actual.desc.bitsPerPixel;
        }
}

// Keeps a block together with the image that works in it. block is declared first, so it is filled
// before the image attaches and is destroyed after it. The constructor uses EXPECT because a fatal
// assertion cannot return from a constructor.
struct Attached {
    Bytes block;
    QKPalettizedDibImpl image;
    explicit Attached(Bytes b) : block(std::move(b)) { EXPECT_TRUE(image.AttachData(block.data(), block.size())); }
};

} // namespace

TEST(PalettizedDib, AttachReadsHeaderAndPalette) {
    Attached a(MakeQK(12, 5, kPalette, SpriteRows(), true, 0));
    EXPECT_EQ(a.image.width, 12);
    EXPECT_EQ(a.image.height, 5);
    EXPECT_EQ(a.image.pixelFormat, 15);
    EXPECT_EQ(a.block[13], 15) << "a palette format of 0 is stored back as 15";
    int count = 0;
    const std::uint16_t* palette = a.image.GetPalette(&count);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(palette[3], 0x7FFF);
    EXPECT_EQ(a.image.flags & (kDibHasPixels | kDibOwnFormat), kDibHasPixels | kDibOwnFormat);
}

TEST(PalettizedDib, DrawsEveryRunIntoEveryFormatLikeTheReference) {
    auto rows = SpriteRows();
    auto ref = Reference(rows, 12, kPalette);
    for (int format : {15, 16, 24, 32}) {
        Attached a(MakeQK(12, 5, kPalette, rows, true));
        a.image.SetPixelFormat(format);
        TestSurface target(20, 9, format, 3);
        TestSurface expected = Expected(target, ref, 3, 2);
        // The whole-image call takes right and bottom one past the last pixel: 3 + 12 and 2 + 5
        // for a 12 by 5 sprite at (3, 2).
        EXPECT_EQ(a.image.BltWholeToSurface(&target.desc, 3, 2, 3 + 12, 2 + 5), 1);
        ExpectSame(target, expected);
        if (HasFatalFailure())
            return;
    }
}

TEST(PalettizedDib, ClipsAtEveryEdge) {
    auto rows = SpriteRows();
    auto ref = Reference(rows, 12, kPalette);
    struct At {
        int x, y;
    };
    // The first four positions cut one edge each. (-11, -4) leaves only sprite pixel (11, 4), on
    // target pixel (0, 0), and (19, 8) leaves only sprite pixel (0, 0), on the last target pixel.
    // (-12, 0) and (20, 0) lie just outside the 20 columns, so nothing may change.
    for (int format : {15, 16, 24, 32})
        for (At at : {At{-5, 1}, At{13, 1}, At{2, -3}, At{2, 6}, At{-11, -4}, At{19, 8}, At{-12, 0}, At{20, 0}}) {
            Attached a(MakeQK(12, 5, kPalette, rows, true));
            a.image.SetPixelFormat(format);
            TestSurface target(20, 9, format); // exact size: writes past it are caught
            TestSurface expected = Expected(target, ref, at.x, at.y);
            a.image.BltWholeToSurface(&target.desc, at.x, at.y, at.x + 12, at.y + 5);
            ExpectSame(target, expected);
            if (HasFatalFailure())
                return;
        }
}

TEST(PalettizedDib, SourceRectanglesStartInsideRuns) {
    // Columns 1..10 start inside a transparent run, a blended run, a shadow-levels run.
    auto rows = SpriteRows();
    auto ref = Reference(rows, 12, kPalette);
    // A left edge falls differently in each row. Column 4 is one pixel into row 0's index run, the
    // first pixel of row 1's single-level shadow and the last level of row 2's shadow run, so
    // skipping must advance the run data by the right number of bytes.
    for (int left : {1, 2, 4, 5, 7, 9}) {
        Attached a(MakeQK(12, 5, kPalette, rows, true));
        TestSurface target(16, 6, 15);
        std::vector<std::vector<Op>> cut;
        for (auto& r : ref)
            cut.emplace_back(r.begin() + left, r.begin() + 10);
        TestSurface expected = Expected(target, cut, 1, 0);
        // Both rectangles are inclusive here: source columns left to 9 are 10 - left pixels, so
        // left = 4 puts six columns on target columns 1 to 6.
        EXPECT_EQ(a.image.BltToSurface(&target.desc, left, 0, 9, 4, 1, 0, 1 + 9 - left, 4), 1);
        ExpectSame(target, expected);
        if (HasFatalFailure())
            return;
    }
}

TEST(PalettizedDib, PlainRowsDrawAndClip) {
    // Uncoded rows are bare palette indexes without an end code, so the leading 0 of the first row
    // is a colour.
    std::vector<Bytes> rows = {{0, 1, 2, 3}, {3, 2, 1, 0}, {4, 4, 4, 4}};
    std::vector<std::vector<Op>> ref;
    for (auto& r : rows) {
        std::vector<Op> ops;
        for (auto i : r)
            ops.push_back(Op{Op::kColour, kPalette[i], 0});
        ref.push_back(ops);
    }
    for (int format : {15, 24}) {
        Attached a(MakeQK(4, 3, kPalette, rows, false));
        a.image.SetPixelFormat(format);
        TestSurface target(5, 4, format);
        // At (2, 2) on a 5 by 4 surface the 4 by 3 image loses its last column and its last row.
        TestSurface expected = Expected(target, ref, 2, 2);
        a.image.BltWholeToSurface(&target.desc, 2, 2, 6, 5);
        ExpectSame(target, expected);
    }
}

TEST(PalettizedDib, DoubledModeDrawsTwoByTwoAndStaysInside) {
    auto rows = SpriteRows();
    auto ref = Reference(rows, 12, kPalette);
    for (int format : {15, 16, 24, 32})
        for (int x : {1, -3, 18}) {
            Attached a(MakeQK(12, 5, kPalette, rows, true));
            a.image.SetPixelFormat(format);
            // With 29 columns, a start at 18 leaves eleven: five whole pairs and the odd column
            // 28.
            TestSurface target(29, 11, format);
            TestSurface expected = Expected(target, ref, x, 0, 2);
            // An odd width cut at the right edge: whole pairs only.
            if (x == 18)
                for (int y = 0; y < 11; ++y)
                    std::memcpy(expected.At(28, y), target.At(28, y), BytesPerPixelOf(format));
            // A start of -3 puts sprite column 1 on target columns -1 and 0. The edge splits that
            // pair and it is not drawn, so column 0 keeps its old bytes. target can supply them
            // because it has not been drawn into yet.
            if (x == -3)
                for (int y = 0; y < 11; ++y)
                    std::memcpy(expected.At(0, y), target.At(0, y), BytesPerPixelOf(format));
            // Twelve columns become 24 and five rows become ten, so the inclusive destination ends
            // at x + 23 and 9. That size ratio is what selects doubling.
            EXPECT_EQ(a.image.BltToSurface(&target.desc, 0, 0, 11, 4, x, 0, x + 23, 9), 1);
            ExpectSame(target, expected);
            if (HasFatalFailure())
                return;
        }
}

TEST(PalettizedDib, PixelQueriesBoundsAndColumnTops) {
    Attached a(MakeQK(12, 5, kPalette, SpriteRows(), true));
    EXPECT_EQ(a.image.GetPixel(0, 0), -1);     // transparent
    EXPECT_EQ(a.image.GetPixel(3, 0), 0x7C00); // opaque
    EXPECT_EQ(a.image.GetPixel(6, 0), 0x7FFF); // one-colour run
    EXPECT_EQ(a.image.GetPixel(10, 0), -1);    // after the end code
    EXPECT_NE(a.image.GetPixel(5, 1), -1);     // shadow over the scratch row
    EXPECT_EQ(a.image.GetPixel(0, 3), -1);     // empty row
    EXPECT_EQ(a.image.GetPixel(12, 0), -1);    // outside
    ImageRect b;
    // The edges are inclusive. Rows 0 and 4 give top and bottom, and the empty row 3 between them
    // makes no difference.
    a.image.GetBounds(&b);
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.right, 11);
    EXPECT_EQ(b.bottom, 4);
    EXPECT_EQ(a.image.FindColumnTop(3), 0);
    EXPECT_EQ(a.image.FindColumnTop(0), 1);  // transparent in row 0
    EXPECT_EQ(a.image.FindColumnTop(10), 1); // one-colour runs don't count: row 2 has one there
    // A sprite of nothing but end codes has empty bounds.
    Attached empty(MakeQK(4, 2, kPalette, {Bytes{0}, Bytes{0}}, true));
    // b still holds 11 and 4 from the call above, so the zeros show that empty bounds are really
    // written.
    empty.image.GetBounds(&b);
    EXPECT_EQ(b.right, 0);
    EXPECT_EQ(b.bottom, 0);
}

TEST(PalettizedDib, OpaqueWhiteIsAHit) {
    // Palette colour 0 is white in 5-6-5: the very word the pixel query starts from.
    const std::vector<std::uint16_t> palette = {0xFFFF, 0x001F};
    // Colour 0 appears through each code that carries a colour: column 1 in a long index run, 2
    // and 3 in a one-colour run, 4 in a short index run, 5 in a blend at level 31.
    std::vector<Bytes> rows = {
        Cat({Long(1, 1), Long(3, 1, {0}), Bytes{0x80 | 2, 0}, Bytes{0xC0 | 1, 0}, Long(2, 1, {0, 31}), Bytes{0}})};
    Attached a(MakeQK(8, 1, palette, rows, true, 16));
    EXPECT_EQ(a.image.GetPixel(0, 0), -1); // transparent run
    for (int x = 1; x <= 5; ++x)
        EXPECT_NE(a.image.GetPixel(x, 0), -1) << "column " << x;
    EXPECT_EQ(a.image.GetPixel(1, 0), 0xFFFF);
    EXPECT_EQ(a.image.GetPixel(6, 0), -1); // after the end code
}

TEST(PalettizedDib, HeaderReadAndSavedFieldByField) {
    Attached a(MakeQK(12, 5, kPalette, SpriteRows(), true, 16));
    const QKHeader& h = a.image.Header();
    EXPECT_EQ(h.totalSize, a.block.size());
    EXPECT_EQ(h.width, 12);
    EXPECT_EQ(h.height, 5);
    EXPECT_EQ(h.rowCoding, 1);
    EXPECT_EQ(h.paletteCount, 5);
    EXPECT_EQ(h.paletteFormat, 16);
    EXPECT_EQ(h.compressed, 0);
    EXPECT_EQ(h.version, 3);
    // A save is the block as laid out by hand, with the drawn bounds at 17.
    Bytes expected = a.block;
    // Four 32-bit edges (left, top, right, bottom) fill bytes 17 to 32, right up to the palette at
    // 33.
    for (int i = 0; i < 4; ++i) {
        const std::int32_t bounds[4] = {0, 0, 11, 4};
        std::memcpy(&expected[17 + 4 * i], &bounds[i], 4);
    }
    EXPECT_EQ(a.image.SaveToBuffer(), expected);
    EXPECT_EQ(Bytes(a.block.begin(), a.block.begin() + 33), Bytes(expected.begin(), expected.begin() + 33))
        << "the block in use keeps the bounds";
    // Compressed: flag 1, the uncompressed size, then the bit count and the coded body.
    a.image.optionFlags |= kDibOptionCompress;
    Bytes packed = a.image.SaveToBuffer();
    // 33 header bytes and five two-byte palette entries put the bit count at 43.
    std::size_t front = 33 + 2 * kPalette.size();
    ASSERT_GT(packed.size(), front + 4);
    EXPECT_EQ(packed[14], 1);
    EXPECT_EQ(LoadU32(packed.data() + 2), expected.size());
    // The bit count is rounded up to whole bytes: 17 bits would take (17 + 7) / 8 = 3.
    EXPECT_EQ(packed.size(), front + 4 + (LoadU32(packed.data() + front) + 7) / 8);
    EXPECT_EQ(a.block[14], 0) << "the block in use stays uncompressed";
}

TEST(PalettizedDib, PaletteFormatConvertsOnceAndGamma) {
    Attached a(MakeQK(12, 5, kPalette, SpriteRows(), true));
    a.image.SetPixelFormat(16);
    // The second call has to notice that the palette is in 5-6-5 already; converting it again
    // would spoil the colours.
    a.image.SetPixelFormat(16);
    EXPECT_EQ(a.image.GetPaletteColor(1), Rgb555To565(0x03E0));
    EXPECT_EQ(LoadU16(a.block.data() + 33 + 2), Rgb555To565(0x03E0)) << "the block changes in place";
    a.image.SetPixelFormat(15);
    EXPECT_EQ(a.image.GetPaletteColor(1), 0x03E0);
    a.image.ApplyGamma(2.0f);
    // Gamma 2 maps a channel of 16 to 16 * 16 / 31 = 8 in whole numbers, and multiplying by 0x421
    // puts that 8 into all three fields, giving 0x2108.
    EXPECT_EQ(a.image.GetPaletteColor(4), ((16 * 16 / 31) * 0x421));
}

TEST(PalettizedDib, SaveAndLoadRoundTrips) {
    for (bool compress : {false, true})
        for (bool rle : {false, true}) {
            std::vector<Bytes> rows =
                rle ? SpriteRows() : std::vector<Bytes>(5, Bytes{0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1});
            Attached a(MakeQK(12, 5, kPalette, rows, rle));
            if (compress)
                a.image.optionFlags |= kDibOptionCompress;
            // Called with a null buffer of size 0, the save only returns the size it needs; the
            // real save must then report the same number.
            Bytes saved(a.image.SaveToMemory(nullptr, 0));
            ASSERT_EQ(a.image.SaveToMemory(saved.data(), saved.size()), static_cast<int>(saved.size()));
            EXPECT_EQ(saved[14], compress ? 1 : 0);
            QKPalettizedDibImpl back;
            ASSERT_TRUE(back.AttachData(saved.data(), saved.size()));
            EXPECT_EQ(saved[14], compress ? 1 : 0) << "the caller's block stays compressed";
            for (int format : {15, 32}) {
                a.image.SetPixelFormat(format);
                back.SetPixelFormat(format);
                TestSurface t1(14, 6, format), t2(14, 6, format);
                a.image.BltWholeToSurface(&t1.desc, 1, 0, 13, 5);
                back.BltWholeToSurface(&t2.desc, 1, 0, 13, 5);
                // Comparing the entire buffers also catches pixels drawn outside the image. It
                // relies on new surfaces of the same size starting out alike.
                EXPECT_EQ(t1.pixels, t2.pixels) << "compress " << compress << " rle " << rle;
            }
        }
}

TEST(PalettizedDib, SaveToFileAndLoadFile) {
    testsupport::TempDir dir;
    Attached a(MakeQK(12, 5, kPalette, SpriteRows(), true));
    std::string path = dir.File("map.qk");
    ASSERT_TRUE(a.image.SaveToFile(path.c_str()));
    QKDib dib = QKDib::LoadFile(path.c_str());
    ASSERT_TRUE(dib);
    EXPECT_TRUE(dib->flags & kDibOwnsData);
    EXPECT_EQ(dib->GetPixel(3, 0), 0x7C00);
    // Has to come before the next save, which is meant to fail because its directory does not
    // exist; a message box there would wait for a user.
    platform::SetMessageBoxesEnabled(false);
    EXPECT_FALSE(a.image.SaveToFile((dir.Path() + "/missing/dir/x.qk").c_str()));
}

TEST(PalettizedDib, DamagedBlocksAreRefused) {
    Bytes good = MakeQK(12, 5, kPalette, SpriteRows(), true);
    // Each patch goes into a new copy of the good block, so the refusal can be put down to that
    // one change.
    auto patch32 = [&](std::size_t at, std::uint32_t v) {
        Bytes b = good;
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    // The run claims 200 pixels but brings only two index bytes.
    Bytes runPastEnd = MakeQK(4, 1, kPalette, {Cat({Long(3, 200, {1, 2}), Bytes{0}})}, true);
    Bytes noEndCode = MakeQK(4, 1, kPalette, {Bytes{0xC0 | 2, 1, 1}}, true);
    Bytes plainShort = MakeQK(4, 2, kPalette, {Bytes{0, 1, 2, 3}, Bytes{0, 1}}, false);
    // The total size sits at offset 2, and 33 + 10 is the first row offset, right behind the
    // header and the five palette entries.
    std::vector<std::pair<const char*, Bytes>> cases = {
        {"total beyond data", patch32(2, 100000)},
        {"row offset beyond block", patch32(33 + 10, 5000)},
        {"run past the end", runPastEnd},
        {"row without end code", noEndCode},
        {"plain rows cut short", plainShort},
        {"truncated header", Bytes(good.begin(), good.begin() + 20)},
        {"truncated body", Bytes(good.begin(), good.begin() + 60)},
    };
    for (auto& [name, bytes] : cases) {
        platform::DebugCapture capture;
        QKPalettizedDibImpl image;
        EXPECT_FALSE(image.AttachData(bytes.data(), bytes.size())) << name;
        EXPECT_TRUE(capture.Contains("QK image refused")) << name;
        EXPECT_FALSE(QKDib::CreateFromData(bytes.data(), bytes.size())) << name;
        TestSurface t(8, 8, 15);
        TestSurface before = t;
        // Drawing an image whose block was refused must leave the surface as it was.
        image.BltWholeToSurface(&t.desc, 0, 0, 8, 8);
        EXPECT_EQ(t.pixels, before.pixels) << name;
    }
}

TEST(PalettizedDib, DamagedCompressedBodiesAreRefused) {
    Attached a(MakeQK(12, 5, kPalette, SpriteRows(), true));
    a.image.optionFlags |= kDibOptionCompress;
    Bytes saved = a.image.SaveToBuffer();
    std::size_t front = 33 + 2 * kPalette.size();
    Bytes truncated(saved.begin(), saved.end() - 3);
    Bytes hugeTotal = saved;
    StoreU32(hugeTotal.data() + 2, 0x7FFFFFFF);
    Bytes badModel = saved;
    // The four bytes at front hold the bit count, so front + 4 is the first byte of the coded
    // body.
    badModel[front + 4] |= 7; // k of the first context: 7
    for (Bytes* b : {&truncated, &hugeTotal, &badModel}) {
        platform::DebugCapture capture;
        QKPalettizedDibImpl image;
        EXPECT_FALSE(image.AttachData(b->data(), b->size()));
        EXPECT_TRUE(capture.Contains("refused"));
    }
}

TEST(PalettizedDib, CloneOwnsACopy) {
    Attached a(MakeQK(12, 5, kPalette, SpriteRows(), true));
    QKDib copy = a.image.Clone();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->flags & kDibOwnsData);
    // Converting the copy may not change the original's palette, which holds only if the two have
    // separate blocks.
    copy->SetPixelFormat(16);
    EXPECT_EQ(a.image.GetPaletteColor(1), 0x03E0);
    EXPECT_EQ(copy->GetPixel(3, 0), Rgb555To565(0x7C00) | 0); // opaque pixels read back their colour
}

TEST(PalettizedDib, ToolExports) {
    testsupport::TempDir dir;
    Attached plain(MakeQK(3, 2, kPalette, {Bytes{0, 1, 1}, Bytes{1, 2, 3}}, false));
    // Index 1 is the green entry and occurs twice in row 0 and once in row 1. Those three pixels
    // now carry index 4, which byte 1 of the exported rows shows below.
    EXPECT_EQ(plain.image.ReplaceColorIndex(0x00FF00, 4), 3); // green is 0x03E0
    EXPECT_EQ(plain.image.ReplaceColorIndex(0x123456, 4), 0);
    std::string rows = dir.File("rows.bin");
    ASSERT_TRUE(plain.image.ExportRows(rows.c_str()));
    auto data = platform::ReadWholeFile(rows);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), 1024u);
    EXPECT_EQ((*data)[1], 4);
    std::string pal = dir.File("pal.bin");
    ASSERT_TRUE(plain.image.SavePaletteFile(pal.c_str()));
    data = platform::ReadWholeFile(pal);
    ASSERT_TRUE(data);
    // The file has 256 entries of three bytes. Full 5-bit red widens to 255, and byte 15 = 5 * 3
    // is the red of entry 5, the first one past the count.
    ASSERT_EQ(data->size(), 768u);
    EXPECT_EQ((*data)[0], 255); // red of entry 0
    EXPECT_EQ((*data)[15], 0);  // entries past the count
    plain.image.BuildPairTable();
    // The slot for a pair is first index * 256 + second index, with the first colour in the high
    // half of the word.
    EXPECT_EQ(plain.image.PairTable()[1 * 256 + 2], (0x03E0u << 16) | 0x001F);
    Attached rle(MakeQK(12, 5, kPalette, SpriteRows(), true));
    EXPECT_FALSE(rle.image.ExportRows(rows.c_str()));
    // Column 0 has pixels in both rows, yet without run codes the column query gives -1.
    EXPECT_EQ(plain.image.FindColumnTop(0), -1);
}
