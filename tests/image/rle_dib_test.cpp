/*
 * Checks the C2 sprite, whose pixels are 16-bit words held in run-coded or plain rows. AlphaSource
 * builds a 24-bit image with an alpha map, BltFromGeneric encodes it, and Reference works out from
 * the same source what each pixel must draw. The result is then compared on surfaces of four
 * formats and followed through queries, saving, loading, cloning and format changes. Blocks laid
 * out by hand with MakeC2 pin down the byte offsets. An attached image works in the caller's
 * block, so a format change rewrites those bytes.
 */
#include "engine/image/rle_dib.h"

#include "engine/image/generic_dib.h"
#include "platform/debug/debug.h"
#include "platform/gdi/process_priority.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// A 24-bit source with an alpha map whose alphas cover every class boundary.
std::unique_ptr<QKGenericDibImpl> AlphaSource(int w, int h) {
    int size[2] = {w, h};
    auto src = std::make_unique<QKGenericDibImpl>(size, platform::PixelFormat::Rgb888);
    std::vector<std::uint8_t> alpha(static_cast<std::size_t>(w) * h);
    const int alphas[] = {0, 7, 8, 100, 254, 255, 255, 255, 0, 0, 255, 31};
    // The alpha list shifts by three entries a row, so row 1 starts with 100 and opens with a
    // blended run, which the damaged-block test counts on.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = src->Row(y) + 3 * x;
            p[0] = static_cast<std::uint8_t>(x * 20);
            p[1] = static_cast<std::uint8_t>(y * 40 + 3);
            p[2] = static_cast<std::uint8_t>(255 - x * 10);
            alpha[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(alphas[(x + 3 * y) % 12]);
        }
    // The section has the same size and depth as the source, so SizeBytes covers the same pixel
    // block. The copy has to come after the loop has filled the pixels, because SetSection puts
    // the section in their place.
    auto section = platform::DibSection::Create(w, h, 24);
    std::memcpy(section->Bits(), src->bits, section->SizeBytes());
    src->SetSection(std::move(section), alpha);
    return src;
}

// Bytes are in blue, green, red order. The first pixel of AlphaSource, 0, 3, 255, gives 0xF800,
// since a green of 3 is lost in the low two bits.
std::uint16_t Bgr565(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(((p[2] & 0xF8) << 8) | ((p[1] & 0xFC) << 3) | (p[0] >> 3));
}

// What the encoded sprite must draw: opaque for alpha 255, blended with alpha >> 3 for
// 8..254, nothing below 8.
std::vector<std::vector<Op>> Reference(const QKGenericDibImpl& src, std::vector<std::vector<int>>* words) {
    std::vector<std::vector<Op>> out;
    for (int y = 0; y < src.height; ++y) {
        std::vector<Op> ops(src.width);
        // Holds the exact 5-6-5 word of opaque pixels and -1 elsewhere. It is kept beside the Op
        // because the 5-5-5 colour there has lost the lowest green bit.
        std::vector<int> w(src.width, -1);
        for (int x = 0; x < src.width; ++x) {
            int a = src.AlphaMap()[static_cast<std::size_t>(y) * src.width + x];
            std::uint16_t c565 = Bgr565(src.Row(y) + 3 * x);
            std::uint16_t c555 = Rgb565To555(c565);
            if (a == 255) {
                ops[x] = Op{Op::kColour, c555, 0};
                w[x] = c565;
            } else if (a >= 8) {
                // Levels run from 8 >> 3 = 1 to 254 >> 3 = 31.
                ops[x] = Op{Op::kBlend, c555, a >> 3};
            }
        }
        out.push_back(ops);
        words->push_back(w);
    }
    return out;
}

} // namespace

TEST(RleDib, EncodesGenericImagesAndDrawsEveryFormat) {
    auto src = AlphaSource(13, 4);
    QKRleDibImpl sprite;
    EXPECT_EQ(sprite.BltFromGeneric(src.get(), nullptr, nullptr), 1);
    // Whatever encoding does to the process priority must be undone by the time it returns.
    EXPECT_EQ(platform::IdlePriorityDepth(), 0);
    ASSERT_TRUE(sprite.IsRunLengthCoded());
    EXPECT_EQ(sprite.pixelFormat, 16);
    std::vector<std::vector<int>> words;
    auto ref = Reference(*src, &words);
    for (int format : {15, 16, 24, 32})
        for (int x : {2, -4, 10}) {
            TestSurface target(17, 6, format);
            TestSurface expected = target;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 13; ++sx) {
                    int tx = x + sx, ty = 1 + sy;
                    // Only columns need this check: the four sprite rows land on rows 1 to 4 of a
                    // six-row target.
                    if (tx < 0 || tx >= 17)
                        continue;
                    const Op& op = ref[sy][sx];
                    // RefApply starts from the 5-5-5 colour, so wide formats are worked out here
                    // from the 5-6-5 word instead: 0xF800 becomes red 31 << 3 = 248. The fourth
                    // byte of a 32-bit pixel is left as it was, and as all four bytes are
                    // compared, the draw must leave it too.
                    if (op.kind == Op::kColour && format != 15 && format != 16) {
                        // Opaque 5-6-5 pixels widen with their full green.
                        int c = words[sy][sx];
                        std::uint8_t* p = expected.At(tx, ty);
                        p[0] = static_cast<std::uint8_t>((c & 31) << 3);
                        p[1] = static_cast<std::uint8_t>(((c >> 5) & 63) << 2);
                        p[2] = static_cast<std::uint8_t>(((c >> 11) & 31) << 3);
                        continue;
                    }
                    RefApply(expected.At(tx, ty), format, op, words[sy][sx]);
                }
            EXPECT_EQ(sprite.BltWholeToSurface(&target.desc, x, 1, x + 13, 5), 1);
            for (int y = 0; y < 6; ++y)
                for (int px = 0; px < 17; ++px)
                    ASSERT_EQ(0, std::memcmp(target.At(px, y), expected.At(px, y), BytesPerPixelOf(format)))
                        << px << "," << y << " format " << format << " at " << x;
        }
}

TEST(RleDib, PixelQueriesAndBounds) {
    auto src = AlphaSource(13, 4);
    QKRleDibImpl sprite;
    ASSERT_EQ(sprite.BltFromGeneric(src.get(), nullptr, nullptr), 1);
    // Row 0 alphas: 0 7 8 100 254 255 255 255 0 0 255 31 0
    EXPECT_EQ(sprite.GetPixel(0, 0), -1);
    EXPECT_EQ(sprite.GetPixel(1, 0), -1);  // alpha 7: transparent
    EXPECT_EQ(sprite.GetPixel(2, 0), 768); // alpha 8: blended (alpha 1)
    EXPECT_EQ(sprite.GetPixel(4, 0), 768);
    EXPECT_EQ(sprite.GetPixel(5, 0), 1792);
    EXPECT_EQ(sprite.GetPixel(10, 0), 1792); // after a blended run and a gap
    EXPECT_EQ(sprite.GetPixel(12, 0), -1);   // the tail became the end code
    EXPECT_EQ(sprite.GetPixel(13, 0), -1);
    // Row 0 alone would give 2 to 11. Columns 0 and 12 come from row 1, where both alphas are 100.
    ImageRect b = sprite.ComputeBounds();
    EXPECT_EQ(b.top, 0);
    EXPECT_EQ(b.bottom, 3);
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.right, 12);
}

TEST(RleDib, SaveLoadCloneAndFormatChanges) {
    testsupport::TempDir dir;
    auto src = AlphaSource(13, 4);
    QKRleDibImpl sprite;
    ASSERT_EQ(sprite.BltFromGeneric(src.get(), nullptr, nullptr), 1);
    std::string path = dir.File("sprite.c2");
    ASSERT_TRUE(sprite.SaveToFile(path.c_str()));
    EXPECT_FALSE(sprite.SaveToFile((dir.Path() + "/none/x.c2").c_str()));
    QKDib loaded = QKDib::LoadFile(path.c_str());
    ASSERT_TRUE(loaded);
    QKDib clone = sprite.Clone();
    // Each image is compared with a new draw of the original; for the original itself this shows
    // that drawing does not change it.
    for (QKDibImpl* image : {static_cast<QKDibImpl*>(&sprite), loaded.Get(), clone.Get()}) {
        TestSurface t(13, 4, 16);
        image->BltWholeToSurface(&t.desc, 0, 0, 13, 4);
        TestSurface first(13, 4, 16);
        sprite.BltWholeToSurface(&first.desc, 0, 0, 13, 4);
        EXPECT_EQ(t.pixels, first.pixels);
    }
    ImageRect b;
    loaded->GetBounds(&b);
    EXPECT_EQ(b.right, 12);
    // Converting twice to the same format changes the colours once.
    TestSurface a(13, 4, 15), c(13, 4, 15);
    // The clone's words are converted in its own block while the original stays in 5-6-5, so the
    // two draws below reach the same 5-5-5 pixels by different routes.
    clone->SetPixelFormat(15);
    clone->SetPixelFormat(15);
    clone->BltWholeToSurface(&a.desc, 0, 0, 13, 4);
    sprite.BltWholeToSurface(&c.desc, 0, 0, 13, 4); // 5-6-5 pixels converted while drawing
    EXPECT_EQ(a.pixels, c.pixels);
    // A C2 image can hold only 15- or 16-bit words. 24 is a known code that does not fit, 12 is
    // not a code at all, and both must leave the format at 15.
    EXPECT_FALSE(clone->SetPixelFormat(24));
    platform::DebugCapture capture;
    EXPECT_FALSE(clone->SetPixelFormat(12));
    EXPECT_TRUE(capture.Contains("unknown pixel format code 12"));
    EXPECT_EQ(clone->pixelFormat, 15);
}

// Without alpha map or colour key the encoder writes plain rows. Pure red has to arrive as 0xF800
// from all four source formats, and pixels that were not set as 0.
TEST(RleDib, PlainRowsFromSourcesWithoutAlpha) {
    int size[2] = {3, 2};
    for (int format : {15, 16, 24, 32}) {
        QKGenericDibImpl src(size, platform::PixelFormatFromCode(format));
        ASSERT_TRUE(src.SetPixel(1, 1, platform::MakeColorRef(255, 0, 0)));
        QKRleDibImpl sprite;
        ASSERT_EQ(sprite.BltFromGeneric(&src, nullptr, nullptr), 1) << format;
        EXPECT_FALSE(sprite.IsRunLengthCoded());
        EXPECT_EQ(sprite.GetPixel(0, 0), 768);
        TestSurface t(3, 2, 16);
        sprite.BltWholeToSurface(&t.desc, 0, 0, 3, 2);
        EXPECT_EQ(LoadU16(t.At(1, 1)), 0xF800) << format;
        EXPECT_EQ(LoadU16(t.At(0, 0)), 0) << format;
    }
    // An 8-bit source is refused and the image keeps its block.
    QKGenericDibImpl eight(size, platform::PixelFormat::Indexed8);
    auto alpha = AlphaSource(13, 4);
    QKRleDibImpl sprite;
    ASSERT_EQ(sprite.BltFromGeneric(alpha.get(), nullptr, nullptr), 1);
    std::size_t blockSize = sprite.BlockSize();
    // The refusal has to come before the old block is given up; the size and an opaque pixel
    // checked below show that it is still there.
    EXPECT_EQ(sprite.BltFromGeneric(&eight, nullptr, nullptr), 0);
    EXPECT_EQ(sprite.BlockSize(), blockSize);
    EXPECT_EQ(sprite.GetPixel(5, 0), 1792);
}

TEST(RleDib, ColourKeyBecomesTransparentRuns) {
    int size[2] = {4, 1};
    QKGenericDibImpl src(size, platform::PixelFormat::Rgb888);
    // The colour 1, 2, 3 shrinks to 0 in 5-6-5, the same word as the black key. It still has to
    // come out opaque, so the key must be matched before the colour is reduced.
    src.SetPixel(1, 0, platform::MakeColorRef(1, 2, 3));
    src.SetColorKeyRGB(0x000000);
    QKRleDibImpl sprite;
    ASSERT_EQ(sprite.BltFromGeneric(&src, nullptr, nullptr), 1);
    EXPECT_TRUE(sprite.IsRunLengthCoded());
    EXPECT_EQ(sprite.GetPixel(0, 0), -1);
    EXPECT_EQ(sprite.GetPixel(1, 0), 1792);
    EXPECT_EQ(sprite.GetPixel(2, 0), -1);
}

TEST(RleDib, HeaderReadRewrittenInPlaceAndSaved) {
    // Row 0: 2 transparent, 1 blended, 2 opaque pixels; row 1: only the end code.
    Bytes row0 = Cat({Long(1, 2), Long(2, 1, {0x1F, 0x00, 16}), Long(3, 2, {0xE0, 0x03, 0x00, 0x7C}), Bytes{0}});
    Bytes block = MakeC2(6, 2, 15, {row0, Bytes{0}}, true);
    QKRleDibImpl image;
    ASSERT_TRUE(image.Attach(block.data(), block.size()));
    const C2Header& h = image.Header();
    EXPECT_EQ(h.version, 100u);
    EXPECT_EQ(h.totalSize, block.size());
    EXPECT_EQ(h.width, 6u);
    EXPECT_EQ(h.height, 2u);
    EXPECT_EQ(h.pixelFormat, 15u);
    EXPECT_EQ(h.rowCoding, 1);
    EXPECT_EQ(image.GetPixel(1, 0), -1);
    EXPECT_EQ(image.GetPixel(2, 0), 768);
    EXPECT_EQ(image.GetPixel(4, 0), 1792);
    EXPECT_EQ(image.GetPixel(5, 0), -1);
    // A format change rewrites the format field of the caller's block and no other header byte.
    Bytes header(block.begin(), block.begin() + 55);
    ASSERT_TRUE(image.SetPixelFormat(16));
    // The format field starts at byte 18, and as 15 and 16 both fit in its low byte, one byte is
    // all that differs.
    header[18] = 16;
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 55), header);
    // Row 0 starts at 63, after 55 header bytes and two 4-byte row offsets. The transparent run
    // takes 3 bytes, the blended run 6 and the opaque run's own head 3, so the word is at 75.
    EXPECT_EQ(LoadU16(block.data() + 63 + 3 + 6 + 3), Rgb555To565(0x03E0)); // the first opaque colour
    // A save is the block as it now stands, with the drawn bounds at 23.
    Bytes expected = block;
    // Left, top, right, bottom, all inclusive: columns 2 to 4 of row 0 are drawn, and row 1 adds
    // nothing.
    const std::int32_t bounds[4] = {2, 0, 4, 0};
    std::memcpy(&expected[23], bounds, sizeof bounds);
    EXPECT_EQ(image.SaveToBuffer(), expected);
    ImageRect b;
    image.GetBounds(&b);
    EXPECT_EQ(b.left, 2);
    EXPECT_EQ(b.right, 4);
    // Plain rows.
    Bytes plain = MakeC2(2, 1, 16, {Bytes{0x00, 0xF8, 0x1F, 0x00}}, false);
    QKRleDibImpl flat;
    ASSERT_TRUE(flat.Attach(plain.data(), plain.size()));
    EXPECT_FALSE(flat.IsRunLengthCoded());
    TestSurface t(2, 1, 16);
    flat.BltWholeToSurface(&t.desc, 0, 0, 2, 1);
    EXPECT_EQ(LoadU16(t.At(0, 0)), 0xF800);
    EXPECT_EQ(LoadU16(t.At(1, 0)), 0x001F);
}

TEST(RleDib, DamagedBlocksAreRefused) {
    auto src = AlphaSource(13, 4);
    QKRleDibImpl sprite;
    ASSERT_EQ(sprite.BltFromGeneric(src.get(), nullptr, nullptr), 1);
    Bytes good = sprite.SaveToBuffer();
    auto patched = [&](std::size_t at, std::uint32_t v) {
        Bytes b = good;
        StoreU32(b.data() + at, v);
        return b;
    };
    Bytes longRun = good;
    // 59 holds the second row offset, 4 bytes after the first at 55. The run's code is followed by
    // its two count bytes, and 0xFF in both makes 65535.
    longRun[LoadU32(good.data() + 59) + 1] = 0xFF; // row 1 opens with a blended run: now of 65535 pixels
    longRun[LoadU32(good.data() + 59) + 2] = 0xFF;
    // 1 << 20 is over a million, far more than a block for a 13 by 4 sprite holds.
    std::vector<Bytes> cases = {patched(6, 1 << 20),
                                patched(10, 1 << 20),
                                patched(55, 1 << 20),
                                Bytes(good.begin(), good.begin() + 40),
                                Bytes(good.begin(), good.end() - 1),
                                longRun,
                                patched(55, 14),  // a row inside the header: conversions would rewrite it
                                patched(18, 24)}; // pixels are 16-bit words, never 24-bit
    // Has to be a reference: the message finds the case number by subtracting the address of the
    // first element.
    for (auto& bytes : cases) {
        platform::DebugCapture capture;
        QKRleDibImpl image;
        EXPECT_FALSE(image.Attach(bytes.data(), bytes.size())) << &bytes - cases.data();
        EXPECT_TRUE(capture.Contains("C2 image refused"));
        // The factory must refuse the same bytes and hand back an empty handle, not an image
        // without pixels.
        EXPECT_FALSE(QKDib::CreateFromData(bytes.data(), bytes.size()));
    }
}
