#include "engine/image/palette_quantizer.h"

#include "engine/image/generic_dib.h"
#include "engine/image/palettized_dib.h"
#include "platform/gdi/process_priority.h"
#include "tests/image/image_fixtures.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

struct Colour {
    int r, g, b, pixels;
};

// An image made of colour stripes, each colour covering the given number of pixels.
std::unique_ptr<QKGenericDibImpl> Stripes(const std::vector<Colour>& colours, int width) {
    int total = 0;
    for (auto& c : colours)
        total += c.pixels;
    int size[2] = {width, (total + width - 1) / width};
    auto image = std::make_unique<QKGenericDibImpl>(size, platform::PixelFormat::Rgb888);
    int i = 0;
    for (auto& c : colours)
        for (int k = 0; k < c.pixels; ++k, ++i)
            image->SetPixel(i % width, i / width, platform::MakeColorRef(c.r, c.g, c.b));
    return image;
}

std::vector<std::uint16_t> PaletteOf(QKPalettizedDibImpl& image) {
    int count = 0;
    const std::uint16_t* p = image.GetPalette(&count);
    return std::vector<std::uint16_t>(p, p + count);
}

} // namespace

TEST(PaletteQuantizer, KnownImageKeepsItsColoursInPartialOrder) {
    // Counts 5, 9, 2, 7: the exchange pass gives 9 5 2 7 -> position 0 takes 9 (stops at 2),
    // position 1 takes nothing past 2... so the order is only partly by count.
    auto image = Stripes({{255, 0, 0, 5}, {0, 255, 0, 9}, {0, 0, 255, 2}, {255, 255, 255, 7}}, 23);
    QKPalettizedDibImpl sprite;
    ASSERT_EQ(sprite.BltFromGeneric(image.get(), nullptr, nullptr), 1);
    EXPECT_EQ(platform::IdlePriorityDepth(), 0);
    // Keys in ascending order: blue 0x001F (2), green 0x03E0 (9), red 0x7C00 (5), white 0x7FFF (7).
    // Pass: i=0: 9 > 2 swap -> green first; 5 > 9? no, stop. i=1: blue(2) vs red(5): swap; then white(7) > red(5)?
    // entry i is now red: 7 > 5 swap -> white. i=2: blue(2) vs red(5): swap. i=3: done.
    EXPECT_EQ(PaletteOf(sprite), (std::vector<std::uint16_t>{0x03E0, 0x7FFF, 0x7C00, 0x001F}));
    EXPECT_TRUE(sprite.IsRunLengthCoded()) << "12 runs of four in 23 pixels";
    EXPECT_EQ(sprite.GetPixel(0, 0), 0x7C00);
    TestSurface t(23, 1, 15);
    sprite.BltWholeToSurface(&t.desc, 0, 0, 23, 1);
    EXPECT_EQ(LoadU16(t.At(0, 0)), 0x7C00);
    EXPECT_EQ(LoadU16(t.At(5, 0)), 0x03E0);
    EXPECT_EQ(LoadU16(t.At(14, 0)), 0x001F);
    EXPECT_EQ(LoadU16(t.At(22, 0)), 0x7FFF);
}

TEST(PaletteQuantizer, ReductionMergesTheLastColourByScore) {
    // 256 distinct greys-ish colours: exactly one is merged into its nearest neighbour.
    std::vector<Colour> colours;
    for (int i = 0; i < 256; ++i)
        colours.push_back({(i % 32) * 8, (i / 32) * 8, 0, 1 + (i % 3)});
    auto image = Stripes(colours, 32);
    QuantizerWork work;
    std::vector<std::uint32_t> histogram;
    EXPECT_EQ(BuildReducedPalette(*image, work, histogram, 255, platform::PixelFormat::Rgb555), 255);
    // Every surviving colour is one of the image's.
    for (auto key : work.keys)
        EXPECT_GT(histogram[key], 0u);
    EXPECT_EQ(FindPaletteIndex(work, work.keys[10]), 10);
    // A colour not in the palette goes to its nearest entry.
    QuantizerWork small;
    small.keys = {0x0000, 0x7FFF, 0x03E0};
    small.count = small.searchEnd = 3;
    EXPECT_EQ(FindPaletteIndex(small, 0x0021), 0);
    EXPECT_EQ(FindPaletteIndex(small, 0x02E0), 2);
}

TEST(PaletteQuantizer, DitherRoundsEvenCells) {
    // Channel 4: even cells become 8 (one step in 5 bits), odd cells truncate to 0.
    int size[2] = {2, 1};
    QKGenericDibImpl image(size, platform::PixelFormat::Rgb888);
    image.SetPixel(0, 0, platform::MakeColorRef(4, 4, 4));
    image.SetPixel(1, 0, platform::MakeColorRef(4, 4, 4));
    QKPalettizedDibImpl sprite;
    sprite.SetColorKey(-1);
    ASSERT_EQ(sprite.QuantizeFromGenericDithered(&image, nullptr, nullptr), 1);
    // The histogram holds only the truncated key 0, so both map to it; but the even cell
    // looks for key 0x0421 and finds its nearest, which is the same single colour.
    EXPECT_EQ(PaletteOf(sprite), (std::vector<std::uint16_t>{0x0000}));
    EXPECT_EQ(ColourKey(4 + (4 & 4), 4 + (4 & 4), 4 + (4 & 4), platform::PixelFormat::Rgb555), 0x0421);
}

TEST(PaletteQuantizer, TransparentPixelsGetIndexZeroAndRunsWithAlpha) {
    int size[2] = {8, 2};
    auto image = std::make_unique<QKGenericDibImpl>(size, platform::PixelFormat::Rgb888);
    auto section = platform::DibSection::Create(8, 2, 24);
    std::vector<std::uint8_t> alpha(16, 255);
    for (int x = 0; x < 8; ++x) {
        section->SetPixel(x, 0, platform::MakeColorRef(200, 40, 40));
        section->SetPixel(x, 1, x < 4 ? platform::MakeColorRef(0, 0, 0) : platform::MakeColorRef(40, 200, 40));
    }
    alpha[0] = 0;      // transparent, whatever its colour
    alpha[1] = 128;    // blended
    alpha[8 + 0] = 80; // black and partly transparent: a shadow run of level 10
    alpha[8 + 1] = 80;
    alpha[8 + 2] = 80;
    alpha[8 + 3] = 80;
    image->SetSection(std::move(section), alpha);
    QKPalettizedDibImpl sprite;
    ASSERT_EQ(sprite.BltFromGeneric(image.get(), nullptr, nullptr), 1);
    ASSERT_TRUE(sprite.IsRunLengthCoded());
    const std::uint8_t* row0 = sprite.GetRowData(0);
    EXPECT_EQ(row0[0], kQKTransparent);
    EXPECT_EQ(row0[3], kQKBlend);
    const std::uint8_t* row1 = sprite.GetRowData(1);
    EXPECT_EQ(row1[0], kQKShadowRun);
    EXPECT_EQ(LoadU16(row1 + 1), 4);
    EXPECT_EQ(row1[3], 10);
    EXPECT_EQ(row1[4], 0xC0 | 4); // fewer than five pixels left: a literal run
    // Drawn, the sprite matches its source pixel classes.
    EXPECT_EQ(sprite.GetPixel(0, 0), -1);
    EXPECT_NE(sprite.GetPixel(2, 0), -1);
    TestSurface t(8, 2, 15);
    TestSurface before = t;
    sprite.BltWholeToSurface(&t.desc, 0, 0, 8, 2);
    EXPECT_EQ(LoadU16(t.At(0, 0)), LoadU16(before.At(0, 0)));
    EXPECT_EQ(LoadU16(t.At(7, 1)), ColourKey(40, 200, 40, platform::PixelFormat::Rgb555));
}

TEST(PaletteQuantizer, FifteenAndTwoHundredFortyColourModes) {
    auto image = Stripes({{255, 0, 0, 3}, {0, 0, 255, 3}}, 6);
    QKPalettizedDibImpl fifteen;
    fifteen.optionFlags = kDibOption15Colours;
    ASSERT_EQ(fifteen.BltFromGeneric(image.get(), nullptr, nullptr), 1);
    auto palette = PaletteOf(fifteen);
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_EQ(palette[0], 0);
    EXPECT_EQ(palette[255], 0x7FE0);
    EXPECT_EQ(palette[16], 0x7FE0);
    EXPECT_EQ(SharedLowPalette()[1], palette[1]);
    // A colour near the filler never takes a filler index.
    auto yellow = Stripes({{255, 0, 0, 1}, {250, 250, 0, 1}}, 2);
    QKPalettizedDibImpl fy;
    fy.optionFlags = kDibOption15Colours;
    ASSERT_EQ(fy.BltFromGeneric(yellow.get(), nullptr, nullptr), 1);
    TestSurface t(2, 1, 15);
    fy.BltWholeToSurface(&t.desc, 0, 0, 2, 1);
    EXPECT_EQ(LoadU16(t.At(1, 0)), ColourKey(250, 250, 0, platform::PixelFormat::Rgb555));

    QKPalettizedDibImpl big;
    big.optionFlags = kDibOption240Colours;
    ASSERT_EQ(big.BltFromGeneric(image.get(), nullptr, nullptr), 1);
    palette = PaletteOf(big);
    ASSERT_EQ(palette.size(), 256u);
    EXPECT_TRUE(std::equal(palette.begin(), palette.begin() + 16, SharedLowPalette().begin()));
    // Only 24-bit sources convert.
    int size[2] = {2, 2};
    QKGenericDibImpl s16(size, platform::PixelFormat::Rgb565);
    EXPECT_EQ(big.BltFromGeneric(&s16, nullptr, nullptr), 0);
}

TEST(PaletteQuantizer, RunLengthChoice) {
    std::vector<std::uint8_t> flat(16 * 4, 3), noisy(16 * 4);
    for (std::size_t i = 0; i < noisy.size(); ++i)
        noisy[i] = static_cast<std::uint8_t>(i);
    EXPECT_TRUE(ShouldRunLengthCode(flat.data(), 16, 4));
    EXPECT_FALSE(ShouldRunLengthCode(noisy.data(), 16, 4));
    EXPECT_FALSE(ShouldRunLengthCode(flat.data(), 15, 4)) << "narrow images keep plain rows";
}
