/*
 * Checks the pixel side of textures against values worked out by hand: channel moves, format
 * conversion, resizing and mip building, then file import and export, texel sampling and DXT3. The
 * early tests feed raw byte arrays to free functions, and later ones go through CTextureBitmap and
 * CTexture, so a fault low down tends to show first in the simplest test. Small builders make
 * pixel arrays and whole Targa and BMP images in memory, which the file tests write to a temporary
 * folder and load back. Debug output is captured where a message is part of the expected result.
 * Two tests at the end need a real device, and one of these also needs a settings instance in
 * place before its device is made.
 */
#include "engine/render/texture_pixels.h"

#include "engine/core/settings.h"
#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/gfx/device.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Masks of the standard 32-bit ARGB layout. Stored low byte first, a texel lies in memory as blue,
// green, red, alpha.
constexpr std::uint32_t kR = 0xFF0000, kG = 0xFF00, kB = 0xFF, kA = 0xFF000000;

// Works for 4-byte formats only. The row length is the width shifted by the level with no floor of
// 1, so it fits levels that are still at least one texel wide: 128 >> 7 is 1 for the last level of
// a 128-wide bitmap. The copy avoids reading a byte buffer through a wider pointer.
std::uint32_t Pixel32(const CTextureBitmap& bm, std::uint32_t level, std::uint32_t x, std::uint32_t y) {
    std::uint32_t v;
    std::memcpy(&v, bm.Level(level) + (std::size_t(y) * (bm.width >> level) + x) * 4, 4);
    return v;
}

// Splits each value low byte first, whatever the host's byte order: 0xFF112233 becomes 33 22 11
// FF.
std::vector<std::uint8_t> Argb(std::initializer_list<std::uint32_t> pixels) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t p : pixels)
        for (int i = 0; i < 4; ++i)
            out.push_back(std::uint8_t(p >> (8 * i)));
    return out;
}

// Makes tightly packed texels with no row padding. Only the low bytes of the value are used, low
// byte first, so 0x336699 at 3 bytes gives 99 66 33 per texel.
std::vector<std::uint8_t> Filled(std::uint32_t count, std::uint32_t bytes, std::uint32_t value) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::uint32_t b = 0; b < bytes; ++b)
            out.push_back(std::uint8_t(value >> (8 * b)));
    return out;
}

// A 16 x 16 device on a system of config; null when it cannot be made.
platform::gfx::Ref<platform::gfx::Device> MakeDevice(platform::gfx::Ref<platform::gfx::System>& sys,
                                                     std::uint32_t behaviour,
                                                     const platform::gfx::SystemConfig& config = {}) {
    using namespace platform::gfx;
    // The system goes out through the reference even when the device cannot be made, so the caller
    // holds both and declares the system first; the device is then released before it.
    sys = System::Create(config);
    PresentParameters pp;
    pp.backBufferWidth = 16;
    pp.backBufferHeight = 16;
    Ref<Device> dev;
    if (sys->CreateDevice(0, nullptr, behaviour, pp, dev.Out()) != Result::Ok)
        return {};
    return dev;
}

} // namespace

// A channel's top bit lands on bit 7, and the bits below a narrow channel stay 0 instead of being
// filled by repetition. The six bits of 0x7E0 give 0x3F << 2 = 0xFC, the two bits of 0x3 give
// 0xC0, and ten bits lose their lowest two. A zero mask gives 0 in both directions.
TEST(TexturePixelsChannels, MoveTheMaskTopBitToBit7AndBack) {
    struct Case {
        std::uint32_t pixel, mask;
        std::uint8_t value;
    } cases[] = {
        {0xFFFF, 0xF800, 0xF8}, {0xFFFF, 0x7E0, 0xFC}, {0xFFFF, 0x1F, 0xF8},   {0x12345678, 0xFF0000, 0x34},
        {0x8000, 0x8000, 0x80}, {0x3FF, 0x3FF, 0xFF},  {0xF000, 0xF000, 0xF0}, {0xFFFFFFFF, 0, 0},
        {0xAB000000, kA, 0xAB}, {0x03, 0x3, 0xC0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pixel << " & " << c.mask);
        EXPECT_EQ(ExtractChannel8(c.pixel, c.mask), c.value);
        // Only what fits in eight bits can come back. For the mask 0x3FF, inserting 0xFF gives
        // 0x3FC, so the lowest two bits are left out of the expected value.
        EXPECT_EQ(InsertChannel8(c.value, c.mask), c.pixel & c.mask & InsertChannel8(0xFF, c.mask));
    }
    EXPECT_EQ(InsertChannel8(0xFF, 0), 0u);
    EXPECT_EQ(InsertChannel8(0xAB, 0xFF), 0xABu);
    EXPECT_EQ(InsertChannel8(0x84, 0x1F), 0x10u); // low bits are cut, not rounded
}

// Each conversion goes through eight bits per channel. Widening leaves low bits 0, so 0x8410 in
// 5-6-5 becomes 0x80 in all three colours, and a one-bit alpha becomes 0x80, not 0xFF. Narrowing
// keeps the top bits, which puts the limit for one-bit alpha between 0x7F and 0x80. A source
// without an alpha mask counts as opaque.
TEST(TexturePixelsConvert, OnePixelBetweenFormats) {
    struct Format {
        std::uint32_t bytes, r, g, b, a;
    };
    // An alpha mask of 0 means the format has no alpha. Bits outside the masks are ignored on
    // reading and written as 0, as the 555 and xrgb cases show.
    const Format argb{4, kR, kG, kB, kA}, xrgb{4, kR, kG, kB, 0}, abgr{4, kB, kG, kR, kA}, rgb24{3, kR, kG, kB, 0},
        r565{2, 0xF800, 0x7E0, 0x1F, 0}, x555{2, 0x7C00, 0x3E0, 0x1F, 0}, a1555{2, 0x7C00, 0x3E0, 0x1F, 0x8000},
        a4444{2, 0xF00, 0xF0, 0xF, 0xF000}, a8332{2, 0xE0, 0x1C, 0x3, 0xFF00};
    struct Case {
        const char* what;
        Format from;
        std::uint32_t pixel;
        Format to;
        std::uint32_t expected;
    } cases[] = {
        {"565 white", r565, 0xFFFF, argb, 0xFFF8FCF8},
        {"565 mid", r565, 0x8410, argb, 0xFF808080},
        {"555 white", x555, 0x7FFF, argb, 0xFFF8F8F8},
        {"555 unused top bit", x555, 0x8000, argb, 0xFF000000},
        {"1555 keeps its alpha bit", a1555, 0xFC00, argb, 0x80F80000},
        {"1555 transparent", a1555, 0x7C00, argb, 0x00F80000},
        {"4444 to 32", a4444, 0xF84C, argb, 0xF08040C0},
        {"8332 to 32", a8332, 0x80E3, argb, 0x80E000C0},
        {"32 to 4444", argb, 0xF08040C0, a4444, 0xF84C},
        {"32 to 1555 opaque", argb, 0x80F80000, a1555, 0xFC00},
        {"32 to 1555 clear", argb, 0x7FF80000, a1555, 0x7C00},
        {"32 to 8332", argb, 0x80E000C0, a8332, 0x80E3},
        {"32 to 565", argb, 0xFF808080, r565, 0x8410},
        {"32 to 565 white", argb, 0xFFFFFFFF, r565, 0xFFFF},
        {"32 to 555 drops alpha", argb, 0x00FFFFFF, x555, 0x7FFF},
        {"24 to 555", rgb24, 0x00FF0808, x555, 0x7C21},
        {"24 to 32 opaque", rgb24, 0x00030201, argb, 0xFF030201},
        {"32 channel swap", argb, 0x11223344, abgr, 0x11443322},
        {"no source alpha is opaque", xrgb, 0x00112233, argb, 0xFF112233},
        {"no target alpha", argb, 0x80112233, xrgb, 0x00112233},
        {"565 to 555", r565, 0xFFFF, x555, 0x7FFF},
        {"565 to 4444", r565, 0xF81F, a4444, 0xFF0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The target is larger than the widest format and starts at zero, so a byte written past
        // the pixel can be seen in the last check of the loop.
        std::uint8_t src[4] = {}, dst[8] = {};
        for (std::uint32_t i = 0; i < c.from.bytes; ++i)
            src[i] = std::uint8_t(c.pixel >> (8 * i));
        // Arguments run source, target, width, height, source pitch, target pitch, then pixel size
        // and four masks for each side. With a single pixel the pitch is the same as the pixel
        // size.
        ConvertPixels(src, dst, 1, 1, c.from.bytes, c.to.bytes, c.from.bytes, c.from.r, c.from.g, c.from.b, c.from.a,
                      c.to.bytes, c.to.r, c.to.g, c.to.b, c.to.a);
        // The result is put together low byte first, matching how the source bytes were laid out
        // above.
        std::uint32_t got = 0;
        for (std::uint32_t i = 0; i < c.to.bytes; ++i)
            got |= std::uint32_t(dst[i]) << (8 * i);
        EXPECT_EQ(got, c.expected) << std::hex << got;
        EXPECT_EQ(dst[c.to.bytes], 0) << "wrote past the pixel";
    }
}

TEST(TexturePixelsConvert, RowsFollowEachSidesPitchWhateverThePixelSize) {
    // 16-bit rows padded to the pitch of the 32-bit rows: equal pitches, different pixel sizes.
    const std::uint16_t src[2][4] = {{0xFFFF, 0xF800, 0xDEAD, 0xDEAD}, {0x07E0, 0x001F, 0xDEAD, 0xDEAD}};
    // Equal pitches say nothing about equal pixel sizes. If rows were stepped by width times pixel
    // size, the second row would start at a 0xDEAD filler instead of 0x07E0.
    std::uint32_t dst[2][2] = {};
    ConvertPixels(reinterpret_cast<const std::uint8_t*>(src), reinterpret_cast<std::uint8_t*>(dst), 2, 2, 8, 8, 2,
                  0xF800, 0x7E0, 0x1F, 0, 4, kR, kG, kB, kA);
    EXPECT_EQ(dst[0][0], 0xFFF8FCF8u);
    EXPECT_EQ(dst[0][1], 0xFFF80000u);
    EXPECT_EQ(dst[1][0], 0xFF00FC00u);
    EXPECT_EQ(dst[1][1], 0xFF0000F8u);

    // 32-bit rows of different pitches, and 16-bit to 16-bit with equal pitches.
    const std::uint32_t wide[2][3] = {{0x11223344, 0x55667788, 0xDEADBEEF}, {0x99AABBCC, 0xDDEEFF00, 0xDEADBEEF}};
    // Source rows are 12 bytes and target rows 8, so the third column must be skipped. Swapping
    // the red and blue masks turns 0x55667788 into 0x55887766.
    std::uint32_t packed[2][2] = {};
    ConvertPixels(reinterpret_cast<const std::uint8_t*>(wide), reinterpret_cast<std::uint8_t*>(packed), 2, 2, 12, 8, 4,
                  kR, kG, kB, kA, 4, kB, kG, kR, kA);
    EXPECT_EQ(packed[0][1], 0x55887766u);
    EXPECT_EQ(packed[1][0], 0x99CCBBAAu);

    // Pixel size and pitch agree on both sides here and only the masks differ. A plain copy of the
    // rows would leave 0xF800 where 0x7C00 is expected.
    const std::uint16_t in565[2][2] = {{0xFFFF, 0x0000}, {0xF800, 0x001F}};
    std::uint16_t out555[2][2] = {};
    ConvertPixels(reinterpret_cast<const std::uint8_t*>(in565), reinterpret_cast<std::uint8_t*>(out555), 2, 2, 4, 4, 2,
                  0xF800, 0x7E0, 0x1F, 0, 2, 0x7C00, 0x3E0, 0x1F, 0);
    EXPECT_EQ(out555[0][0], 0x7FFF);
    EXPECT_EQ(out555[0][1], 0x0000);
    EXPECT_EQ(out555[1][0], 0x7C00);
    EXPECT_EQ(out555[1][1], 0x001F);
}

// The source index is the target index times the source size over the target size, cut to a whole
// number. Going from 2 to 4, columns 0 to 3 take 0, 0, 1, 1; going from 5 to 2, column 1 takes 5 /
// 2 = 2.
TEST(TexturePixelsFilters, NearestResampleTakesTheScaledSourceTexel) {
    const std::uint8_t src[2 * 2] = {1, 2, 3, 4};
    std::uint8_t up[4 * 4] = {};
    ResampleNearest(src, up, 2, 2, 4, 4, 1);
    const std::uint8_t expectedUp[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
    EXPECT_EQ(0, std::memcmp(up, expectedUp, 16));

    // 5 x 3 three-byte texels down to 2 x 2: columns 0 and 2, rows 0 and 1.
    std::uint8_t wide[5 * 3 * 3];
    for (int i = 0; i < 45; ++i)
        wide[i] = std::uint8_t(i);
    std::uint8_t down[2 * 2 * 3] = {};
    ResampleNearest(wide, down, 5, 3, 2, 2, 3);
    // A source row is 15 bytes, so texel (2, 0) starts at byte 6, texel (0, 1) at 15 and texel (2,
    // 1) at 21.
    const std::uint8_t expectedDown[12] = {0, 1, 2, 6, 7, 8, 15, 16, 17, 21, 22, 23};
    EXPECT_EQ(0, std::memcmp(down, expectedDown, 12));
}

TEST(TexturePixelsFilters, BoxFilterAveragesEachChannelTruncated) {
    // 4 x 2 ARGB to 2 x 1: each output texel from its own 2 x 2 block, bytes never carry.
    const auto src = Argb({0xFF00FF00, 0x00FF00FF, 0x10101010, 0x20202020, //
                           0xFF00FF00, 0x00FF00FF, 0x30303030, 0x43434343});
    std::uint32_t dst[2] = {};
    DownsampleMip32(reinterpret_cast<const std::uint32_t*>(src.data()), dst, 4, 2);
    // Each byte is the sum of two 0xFF and two 0 values: 510 / 4 = 127 = 0x7F. Were the texels
    // added as whole 32-bit numbers, carries would spill into the next channel.
    EXPECT_EQ(dst[0], 0x7F7F7F7Fu);
    EXPECT_EQ(dst[1], 0x28282828u); // (0x10 + 0x20 + 0x30 + 0x43) / 4
    std::uint32_t viaMasks[2] = {};
    // The general filter, which takes the texel size and masks, has to agree with the 32-bit one
    // texel for texel.
    DownsampleMip(src.data(), reinterpret_cast<std::uint8_t*>(viaMasks), 4, 2, 4, kR, kG, kB, kA);
    EXPECT_EQ(viaMasks[0], dst[0]);
    EXPECT_EQ(viaMasks[1], dst[1]);

    // Without an alpha mask the unused byte comes out 0.
    const auto opaque = Argb({0xFF102030, 0xFF102030, 0xFF102030, 0xFF102034});
    // Starts as a non-zero pattern so that a top byte left unwritten would show. Blue is (3 * 0x30
    // + 0x34) / 4 = 0x31.
    std::uint32_t noAlpha = 0xDEADBEEF;
    DownsampleMip(opaque.data(), reinterpret_cast<std::uint8_t*>(&noAlpha), 2, 2, 4, kR, kG, kB, 0);
    EXPECT_EQ(noAlpha, 0x00102031u);

    // 5-6-5 through the masks: one red texel of four gives a quarter of red, cut to 5 bits.
    const std::uint16_t r565[4] = {0xF800, 0, 0, 0};
    // Preset to all ones, so green and blue must really be written as 0.
    std::uint16_t out565 = 0xFFFF;
    DownsampleMip(reinterpret_cast<const std::uint8_t*>(r565), reinterpret_cast<std::uint8_t*>(&out565), 2, 2, 2,
                  0xF800, 0x7E0, 0x1F, 0);
    EXPECT_EQ(out565, 0x3800); // 0xF8 / 4 = 0x3E, top five bits 00111

    // Three-byte texels: the reads stay inside the level.
    const std::uint8_t rgb[2 * 2 * 3] = {10, 20, 30, 10, 20, 30, 10, 20, 30, 14, 24, 34};
    std::uint8_t outRgb[3] = {};
    DownsampleMip(rgb, outRgb, 2, 2, 3, kR, kG, kB, 0);
    EXPECT_EQ(outRgb[0], 11);
    EXPECT_EQ(outRgb[1], 21);
    EXPECT_EQ(outRgb[2], 31);
}

TEST(TexturePixelsBitmap, LoadOptionsResizeBuildMipsAndConvert) {
    // One capture serves the whole test, so the check that nothing was converted has to run before
    // the 24-bit block, which does log a conversion.
    platform::DebugCapture capture;
    {
        // 100 x 60 ARGB with the registry's options: 128 x 128, 8 levels.
        CTextureBitmap bm;
        const auto pixels = Filled(100 * 60, 4, 0xFF336699);
        ASSERT_TRUE(bm.SetPixels(pixels.data(), 4, 100, 60, kR, kG, kB, kA, loadopt::kRegistryTarga));
        EXPECT_EQ(bm.width, 128u);
        EXPECT_EQ(bm.height, 128u);
        // The chain runs down to a single texel: 128, 64, 32, 16, 8, 4, 2, 1 makes 8 levels, and
        // log2Width is 7.
        EXPECT_EQ(bm.mipCount, 8u);
        EXPECT_EQ(bm.log2Width, 7u);
        EXPECT_TRUE(bm.IsStandardArgb());
        EXPECT_EQ(bm.level0Size, 128u * 128 * 4);
        ASSERT_EQ(bm.mipOffsets.size(), 8u);
        EXPECT_EQ(bm.mipOffsets[1], 128u * 128 * 4);
        // Levels are stored one after another without gaps, largest first, so the last one is the
        // final 4 bytes.
        EXPECT_EQ(bm.mipOffsets[7], bm.dataSize - 4);
        EXPECT_EQ(Pixel32(bm, 7, 0, 0), 0xFF336699u);
        const std::uint32_t shape = bmpflag::kSquare | bmpflag::kPowerOfTwo | bmpflag::kMipMapped |
                                    bmpflag::kColourMasks | bmpflag::kCreationOption;
        // Compared for equality, so an opaque picture must also leave the alpha and no-pixels
        // flags clear.
        EXPECT_EQ(bm.propertyFlags, shape);
        EXPECT_FALSE(capture.Contains("Converting"));
    }
    {
        // The same picture as 24-bit: converted to opaque ARGB, the mips built from the converted pixels.
        CTextureBitmap bm;
        const auto pixels = Filled(100 * 60, 3, 0x336699);
        ASSERT_TRUE(bm.SetPixels(pixels.data(), 3, 100, 60, kR, kG, kB, 0, loadopt::kRegistryTarga));
        EXPECT_TRUE(capture.Contains("CTexture: Converting input into standard 32bit ARGB format.\n"));
        EXPECT_TRUE(bm.IsStandardArgb());
        EXPECT_EQ(bm.mipCount, 8u);
        // The levels add up to 21845 texels, or 87380 bytes, counted at 4 bytes because the
        // conversion to ARGB has already happened.
        EXPECT_EQ(bm.dataSize, 4u * (128 * 128 + 64 * 64 + 32 * 32 + 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2 + 1));
        EXPECT_EQ(bm.propertyFlags & bmpflag::kAlpha, 0u);
        EXPECT_EQ(Pixel32(bm, 0, 127, 127), 0xFF336699u);
        EXPECT_EQ(Pixel32(bm, 7, 0, 0), 0xFF336699u);
    }
    {
        // A 24-bit picture already of its final size: the same levels as converting first and
        // building from the converted pixels.
        std::vector<std::uint8_t> rgb(8 * 8 * 3);
        // Neighbouring bytes all differ, so a swapped channel, a shifted row or a different
        // rounding in the mips would change the result.
        for (std::size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = std::uint8_t(i * 29 + 7);
        std::vector<std::uint8_t> argb(8 * 8 * 4);
        // The pitches are 8 * 3 = 24 and 8 * 4 = 32 bytes.
        ConvertPixels(rgb.data(), argb.data(), 8, 8, 24, 32, 3, kR, kG, kB, 0, 4, kR, kG, kB, kA);
        CTextureBitmap direct, reference;
        ASSERT_TRUE(direct.SetPixels(rgb.data(), 3, 8, 8, kR, kG, kB, 0, loadopt::kRegistryTarga));
        ASSERT_TRUE(reference.SetPixels(argb.data(), 4, 8, 8, kR, kG, kB, kA, loadopt::kRegistryTarga));
        EXPECT_TRUE(direct.IsStandardArgb());
        EXPECT_EQ(direct.mipCount, 4u);
        EXPECT_EQ(direct.propertyFlags, reference.propertyFlags);
        ASSERT_EQ(direct.dataSize, reference.dataSize);
        // The comparison runs 3 bytes past dataSize, so the spare bytes at the end of the buffer
        // must match as well.
        EXPECT_EQ(0, std::memcmp(direct.data.get(), reference.data.get(), direct.dataSize + 3));
        EXPECT_EQ(direct.mipOffsets, reference.mipOffsets);
    }
    {
        // The mip option alone still imposes the 4 x 4 minimum before the levels are built.
        CTextureBitmap bm;
        // The four source texels are black, blue, green and red, which makes the place a result
        // came from easy to tell.
        const auto pixels = Argb({0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000});
        ASSERT_TRUE(bm.SetPixels(pixels.data(), 4, 2, 2, kR, kG, kB, kA, loadopt::kMipChain));
        EXPECT_EQ(bm.width, 4u);
        EXPECT_EQ(bm.height, 4u);
        EXPECT_EQ(bm.mipCount, 3u);
        // Growing from 2 to 4 doubles each texel, so column 3 of row 0 takes source column 1, the
        // blue one.
        EXPECT_EQ(Pixel32(bm, 0, 3, 0), 0xFF0000FFu);
        // Averaging the doubled texels gives back the original 2 x 2 picture at level 1.
        EXPECT_EQ(Pixel32(bm, 1, 1, 1), 0xFFFF0000u);
        // Red, green and blue are each full in one texel of four: 255 / 4 = 63 = 0x3F. Alpha is
        // full in all four and stays 0xFF.
        EXPECT_EQ(Pixel32(bm, 2, 0, 0), 0xFF3F3F3Fu);
    }
    {
        // No options: the size stays, one level, the format stays.
        CTextureBitmap bm;
        const auto pixels = Filled(5 * 3, 2, 0xF800);
        ASSERT_TRUE(bm.SetPixels(pixels.data(), 2, 5, 3, 0xF800, 0x7E0, 0x1F, 0, 0));
        EXPECT_EQ(bm.width, 5u);
        EXPECT_EQ(bm.mipCount, 1u);
        EXPECT_EQ(bm.bytesPerPixel, 2u);
        // 5 x 3 is neither square nor a power of two and no option was given, so the masks flag
        // stands alone.
        EXPECT_EQ(bm.propertyFlags, bmpflag::kColourMasks);
        EXPECT_EQ(bm.dataSize, 30u);
    }
    {
        // Header only: the fields, no pixels.
        CTextureBitmap bm;
        // The size and level count are worked out as for a real load with the same options, while
        // no buffer or offsets are made. Null pixels without the header-only option act
        // differently: they give a zeroed picture, as the alpha test shows.
        ASSERT_TRUE(bm.SetPixels(nullptr, 4, 100, 60, kR, kG, kB, kA, loadopt::kHeaderOnly | loadopt::kRegistryTarga));
        EXPECT_EQ(bm.width, 128u);
        EXPECT_EQ(bm.mipCount, 8u);
        EXPECT_FALSE(bm.HasPixels());
        EXPECT_TRUE(bm.mipOffsets.empty());
        EXPECT_EQ(bm.dataSize, 0u);
        EXPECT_TRUE(bm.propertyFlags & bmpflag::kNoPixels);
    }
}

TEST(TexturePixelsBitmap, RefusesOversizeResultsAndPixelSizesBeforeAllocating) {
    platform::DebugCapture capture;
    CTextureBitmap bm;
    // Long enough for the widest call below, so a refusal comes from the arguments and not from
    // too little data.
    const std::vector<std::uint8_t> row(4097 * 4, 0xFF);
    EXPECT_FALSE(bm.SetPixels(row.data(), 4, 4097, 1, kR, kG, kB, kA, 0));
    EXPECT_FALSE(bm.HasPixels());
    // 2049 rounds up to 4096, exactly the limit and still allowed, and the height of 1 rises to
    // the minimum of 4. This success also sets the state that the refused calls after it must not
    // disturb.
    ASSERT_TRUE(bm.SetPixels(row.data(), 4, 2049, 1, kR, kG, kB, kA, loadopt::kPowerOfTwo));
    EXPECT_EQ(bm.width, 4096u);
    EXPECT_EQ(bm.height, 4u);
    EXPECT_FALSE(bm.SetPixels(row.data(), 5, 1, 1, kR, kG, kB, kA, 0));
    EXPECT_FALSE(bm.SetPixels(row.data(), 0, 1, 1, kR, kG, kB, kA, 0));
    EXPECT_EQ(bm.width, 4096u) << "a refused call leaves the bitmap as it was";
}

// The flags describe the alpha values found in the texels, not just the presence of a mask. A zero
// and a partial value together give both bits of kAlpha, and full alpha adds nothing.
// kAllAlphaZero joins kAlphaZero only when no texel has any alpha.
TEST(TexturePixelsBitmap, AlphaClassification) {
    struct Case {
        const char* what;
        std::uint32_t bytes, alphaMask;
        std::vector<std::uint32_t> pixels;
        std::uint32_t flags;
    } cases[] = {
        {"opaque", 4, kA, {0xFF000000, 0xFFFFFFFF}, 0},
        {"some zero", 4, kA, {0x00000000, 0xFF000000}, bmpflag::kAlphaZero},
        {"some partial", 4, kA, {0x80000000, 0xFF000000}, bmpflag::kAlphaPartial},
        {"zero and partial", 4, kA, {0x00000000, 0x01000000}, bmpflag::kAlpha},
        {"all zero", 4, kA, {0x00FFFFFF, 0x00000000}, bmpflag::kAlphaZero | bmpflag::kAllAlphaZero},
        {"no alpha mask", 4, 0, {0x00000000, 0x80000000}, 0},
        {"4444 partial", 2, 0xF000, {0xF000, 0x8FFF}, bmpflag::kAlphaPartial},
        {"1555 zero", 2, 0x8000, {0x8000, 0x7FFF}, bmpflag::kAlphaZero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t p : c.pixels)
            for (std::uint32_t i = 0; i < c.bytes; ++i)
                bytes.push_back(std::uint8_t(p >> (8 * i)));
        CTextureBitmap bm;
        // The colour masks are the same in all cases, even where they do not suit the format,
        // because only the alpha mask decides these flags.
        ASSERT_TRUE(bm.SetPixels(bytes.data(), c.bytes, 2, 1, 0xF00, 0xF0, 0xF, c.alphaMask, 0));
        EXPECT_EQ(bm.propertyFlags & (bmpflag::kAlpha | bmpflag::kAllAlphaZero), c.flags);
    }
    CTextureBitmap none;
    // Null pixels without the header-only option yield a zero-filled level, which is then
    // classified like any other picture: all of its alpha is 0.
    ASSERT_TRUE(none.SetPixels(nullptr, 4, 4, 4, kR, kG, kB, kA, 0));
    EXPECT_EQ(none.propertyFlags & (bmpflag::kAlpha | bmpflag::kAllAlphaZero),
              bmpflag::kAlphaZero | bmpflag::kAllAlphaZero);
    EXPECT_EQ(Pixel32(none, 0, 3, 3), 0u);
}

TEST(TexturePixelsBitmap, CallerPixelsAreAlwaysCopied) {
    // A single level without resizing still gets a buffer of its own with the 3 spare bytes.
    std::vector<std::uint8_t> pixels = Filled(3 * 2, 3, 0x010203);
    CTextureBitmap bm;
    ASSERT_TRUE(bm.SetPixels(pixels.data(), 3, 3, 2, kR, kG, kB, 0, 0));
    EXPECT_NE(bm.data.get(), pixels.data());
    // Overwriting the caller's array after the load shows whether the bitmap still depends on it.
    pixels.assign(pixels.size(), 0xEE);
    // Byte 17 is the last of six 3-byte texels and holds the high byte of 0x010203. The spare
    // bytes are 18 to 20, so a four-byte read of the last texel, bytes 15 to 18, stays inside the
    // buffer.
    EXPECT_EQ(bm.data[17], 0x01);
    EXPECT_EQ(bm.data[bm.dataSize], 0);
    EXPECT_EQ(bm.data[bm.dataSize + 2], 0);
}

TEST(TexturePixelsBitmap, ConvertFormatKeepsSizeAndLevelsAndMakesAnUnusedAlphaOpaque) {
    // A bitmap whose flags say its alpha is unused (as a stored bitmap's may): every level made
    // opaque before the conversion.
    const auto pixels = Filled(8 * 8, 4, 0x0000F000);
    CTextureBitmap bm;
    ASSERT_TRUE(bm.SetPixels(pixels.data(), 4, 8, 8, kR, kG, kB, kA, loadopt::kMipChain));
    ASSERT_EQ(bm.mipCount, 4u);
    // SetPixels has marked this picture as all alpha 0. Clearing the flags by hand makes the
    // bitmap claim that its alpha means nothing, though the texels still hold 0.
    bm.propertyFlags &= ~(bmpflag::kAlpha | bmpflag::kAllAlphaZero);
    ASSERT_TRUE(bm.ConvertFormat(2, 0xF00, 0xF0, 0xF, 0xF000));
    EXPECT_EQ(bm.bytesPerPixel, 2u);
    EXPECT_EQ(bm.alphaMask, 0xF000u);
    EXPECT_EQ(bm.width, 8u);
    EXPECT_EQ(bm.mipCount, 4u);
    EXPECT_EQ(bm.dataSize, 2u * (64 + 16 + 4 + 1));
    // Green 0xF0 becomes the nibble in bits 4 to 7, and the forced alpha 0xFF becomes the top
    // nibble, giving 0xF0F0. Had the stored alpha 0 been converted instead, the second byte would
    // be 0. The last level is checked too because each level has to be treated.
    EXPECT_EQ(bm.Level(0)[0], 0xF0);
    EXPECT_EQ(bm.Level(0)[1], 0xF0);
    EXPECT_EQ(bm.Level(3)[0], 0xF0);
    EXPECT_EQ(bm.Level(3)[1], 0xF0);
    EXPECT_TRUE(bm.propertyFlags & bmpflag::kMipMapped);
    // Gaining an alpha mask does not make the alpha count as used.
    EXPECT_FALSE(bm.HasAlpha());

    // A 2 x 2 bitmap made without options converts to 5-6-5 at its size (no minimum, no second conversion).
    CTextureBitmap small;
    const auto white = Filled(4, 4, 0xFFFFFFFF);
    ASSERT_TRUE(small.SetPixels(white.data(), 4, 2, 2, kR, kG, kB, kA, 0));
    ASSERT_TRUE(small.ConvertFormat(2, 0xF800, 0x7E0, 0x1F, 0));
    EXPECT_EQ(small.width, 2u);
    EXPECT_EQ(small.bytesPerPixel, 2u);
    EXPECT_EQ(small.greenMask, 0x7E0u);
    EXPECT_EQ(small.dataSize, 8u);
    EXPECT_EQ(small.data[7], 0xFF);
}

TEST(TexturePixelsTexture, CreateFromPixelsNamesFlagsAndRenderMode) {
    CTexture tex;
    const auto cutout = Argb({0x00000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
    const std::string longName(80, 'n');
    // Texture flags and load options share one argument. The 2 x 2 picture grows to 4 x 4 through
    // the registry options.
    ASSERT_TRUE(tex.CreateFromPixels(cutout.data(), 4, 2, 2, kR, kG, kB, kA, texflag::kClampU | loadopt::kRegistryTarga,
                                     longName.c_str()));
    // An 80-character name is cut to its first 67 characters.
    EXPECT_EQ(std::string(tex.name), longName.substr(0, 67));
    EXPECT_EQ(tex.version, kTextureVersion);
    ASSERT_NE(tex.bitmap, nullptr);
    EXPECT_EQ(tex.bitmap->refCount, 1u);
    EXPECT_EQ(tex.bitmap->key, 0u);
    EXPECT_EQ(tex.bitmap->width, 4u);
    // Options below 0x200 are load options, not texture flags; the bitmap's shape and alpha join.
    EXPECT_EQ(tex.flags & ~texflag::kTwoSided, texflag::kClampU | bmpflag::kSquare | bmpflag::kPowerOfTwo |
                                                   bmpflag::kMipMapped | bmpflag::kColourMasks | bmpflag::kAlphaZero |
                                                   bmpflag::kCreationOption);
    // A picture with alpha-0 texels sets 0x300 in these bits of the render word, while the opaque
    // one further down leaves them 0.
    EXPECT_EQ(tex.renderWord & 0x700, 0x300u);
    EXPECT_TRUE(tex.flags & texflag::kTwoSided);

    const auto opaque = Argb({0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
    CTexture plain;
    // A null name is replaced by a default, and with no options the 2 x 2 size stays.
    ASSERT_TRUE(plain.CreateFromPixels(opaque.data(), 4, 2, 2, kR, kG, kB, kA, 0, nullptr));
    EXPECT_STREQ(plain.name, "NoName");
    EXPECT_EQ(plain.renderWord & 0x700, 0u);
    EXPECT_EQ(plain.flags & texflag::kNoImage, 0u);
    EXPECT_EQ(plain.bitmap->width, 2u);
}

namespace {

// An uncompressed Targa: header fields as given, then the identification bytes and the pixels.
std::vector<std::uint8_t> Targa(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                                const std::vector<std::uint8_t>& pixels, std::uint8_t type = 2,
                                const std::string& id = "") {
    // The 18 header bytes start at zero, and the sizes go in low byte first. Nothing compares the
    // pixel data with the stated width, height or depth, which is what lets the refusal test build
    // damaged files. Byte 17 stays 0 even for 32-bit pictures.
    std::vector<std::uint8_t> out(18, 0);
    // The length is stored in one byte, so an identification text must stay within 255 bytes.
    out[0] = std::uint8_t(id.size());
    out[2] = type;
    out[12] = std::uint8_t(width);
    out[13] = std::uint8_t(width >> 8);
    out[14] = std::uint8_t(height);
    out[15] = std::uint8_t(height >> 8);
    out[16] = std::uint8_t(bits);
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

std::string WriteBytes(const testsupport::TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& b) {
    return dir.Write(name, std::string(b.begin(), b.end()));
}

PackedFileSource WholeFile(const std::string& path) {
    PackedFileSource s;
    s.Set(path.c_str(), PackedFileSource::kWholeFile);
    return s;
}

// A bottom-up BMP of 24-bit rows (B, G, R, padded to 4 bytes), or 8-bit indices with a grey table.
std::vector<std::uint8_t> Bmp(std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                              const std::vector<std::uint32_t>& topDownRgb) {
    // Rows are padded to a multiple of 4 bytes: 3 texels of 24 bits take 9 bytes and become 12,
    // and 2 texels of 8 bits become 4.
    const std::uint32_t pitch = (width * bits / 8 + 3) & ~3u;
    const std::uint32_t table = bits == 8 ? 1024 : 0;
    // The pixels start after a 14-byte file header, a 40-byte information header and, for 8-bit
    // pictures, 256 table entries of 4 bytes.
    const std::uint32_t offset = 54 + table, size = offset + pitch * height;
    std::vector<std::uint8_t> out;
    // Values are appended low byte first at the end of the buffer, so the order of the calls below
    // is the layout of the file.
    auto u16 = [&](std::uint32_t v) {
        out.push_back(std::uint8_t(v));
        out.push_back(std::uint8_t(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // The first four writes make up the 14-byte file header and the next eleven the 40-byte
    // information header. Their total must stay 54, or the pixel offset computed above no longer
    // points at the pixels.
    u16(0x4D42);
    u32(size);
    u32(0);
    u32(offset);
    u32(40);
    u32(width);
    u32(height);
    u16(1);
    u16(bits);
    u32(0);
    u32(pitch * height);
    u32(2835);
    u32(2835);
    u32(bits == 8 ? 256 : 0);
    u32(0);
    // Entry i is the grey level i, so an index is also its own brightness.
    for (std::uint32_t i = 0; i < table / 4; ++i)
        u32(i * 0x010101);
    // The test happens before the decrement, so the unsigned counter visits height - 1 down to 0
    // in the body and the loop ends without a wrapped row. Input rows run from the top, file rows
    // from the bottom.
    for (std::uint32_t y = height; y-- > 0;) {
        std::size_t start = out.size();
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t c = topDownRgb[y * width + x];
            if (bits == 8) {
                out.push_back(std::uint8_t(c));
            } else {
                out.push_back(std::uint8_t(c));
                out.push_back(std::uint8_t(c >> 8));
                out.push_back(std::uint8_t(c >> 16));
            }
        }
        // Fills the rest of the row with zeros up to the pitch.
        out.resize(start + pitch, 0);
    }
    return out;
}

} // namespace

TEST(TexturePixelsTarga, ImportsTrueColourFilesAsStored) {
    testsupport::TempDir dir;
    {
        // 24-bit, 3 x 2, registry options: 4 x 4 opaque ARGB, no alpha flags.
        const std::vector<std::uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
        const std::string path = WriteBytes(dir, "sub/Pic24.tga", Targa(3, 2, 24, rgb));
        CTexture tex;
        const PackedFileSource src = WholeFile(path);
        ASSERT_TRUE(tex.LoadTarga(&src, loadopt::kRegistryTarga));
        EXPECT_EQ(tex.source.path, path);
        // The texture takes the file name without its folder, while the source keeps the full
        // path.
        EXPECT_STREQ(tex.name, "Pic24.tga");
        ASSERT_TRUE(tex.HasPixels());
        const CTextureBitmap& bm = *tex.bitmap;
        EXPECT_EQ(bm.width, 4u);
        EXPECT_EQ(bm.height, 4u);
        EXPECT_EQ(bm.mipCount, 3u);
        EXPECT_TRUE(bm.IsStandardArgb());
        EXPECT_EQ(bm.propertyFlags & (bmpflag::kAlpha | bmpflag::kAllAlphaZero), 0u);
        // The first stored bytes 1, 2, 3 are blue, green and red, and the missing alpha is filled
        // in as 0xFF.
        EXPECT_EQ(Pixel32(bm, 0, 0, 0), 0xFF030201u);
        EXPECT_EQ(Pixel32(bm, 0, 3, 3), 0xFF121110u); // nearest of stored row 1, column 2
        EXPECT_EQ(tex.flags & (texflag::kFromTarga | texflag::kTwoSided), texflag::kFromTarga | texflag::kTwoSided);
        EXPECT_EQ(tex.renderWord & 0x700, 0u);
    }
    {
        // 32-bit with an identification field and alpha-0 texels, no options: rows as stored.
        const auto argb = Argb({0x00000000, 0xFF112233, 0x80445566, 0xFF778899});
        // The five identification bytes sit between header and pixels. If they were not skipped,
        // every texel would be read from the wrong place.
        const std::string path = WriteBytes(dir, "cut.tga", Targa(2, 2, 32, argb, 2, "hello"));
        CTexture tex;
        // With a null source argument the loader uses the source already set on the texture.
        tex.source.Set(path.c_str(), PackedFileSource::kWholeFile);
        ASSERT_TRUE(tex.LoadTarga(nullptr, 0));
        const CTextureBitmap& bm = *tex.bitmap;
        EXPECT_EQ(bm.width, 2u);
        EXPECT_EQ(bm.alphaMask, 0xFF000000u);
        EXPECT_EQ(Pixel32(bm, 0, 0, 0), 0x00000000u);
        // The third stored texel is the start of row 1, so rows are not flipped on import.
        EXPECT_EQ(Pixel32(bm, 0, 0, 1), 0x80445566u);
        // Alpha 0 and alpha 0x80 are both present, which sets both bits of kAlpha.
        EXPECT_EQ(bm.propertyFlags & bmpflag::kAlpha, bmpflag::kAlpha);
        EXPECT_EQ(tex.renderWord & 0x700, 0x300u);
        EXPECT_TRUE(tex.flags & bmpflag::kAlphaZero);
    }
}

TEST(TexturePixelsTarga, RefusesOtherKindsDamagedAndOversizeFiles) {
    testsupport::TempDir dir;
    // Palette, 16-bit and run-length files share this message, and the capture must contain it
    // character for character.
    const std::string kKind = "Error Loading Targa - Must be 24 or 32 bit true color (no palletes)!\n";
    const std::vector<std::uint8_t> px(4 * 4 * 4, 0x7F);
    // Starts from a complete file and loses its final byte, so the last texel is one byte short.
    std::vector<std::uint8_t> shortPixels = Targa(4, 4, 32, px);
    shortPixels.pop_back();
    const std::vector<std::uint8_t> whole = Targa(4, 4, 32, px);
    std::vector<std::uint8_t> longId = Targa(1, 1, 24, {});
    // The header now announces 200 identification bytes in a file of 18, so the pixels would start
    // beyond its end.
    longId[0] = 200;
    // Exactly the data a 4097 x 1 picture needs, so this case is turned down for its size and not
    // for missing pixels.
    const std::vector<std::uint8_t> wide(4097 * 3, 0x10);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::string message;
    } cases[] = {
        {"palette", Targa(4, 4, 8, px, 1), kKind},
        {"16-bit", Targa(4, 4, 16, px), kKind},
        {"run-length coded", Targa(4, 4, 32, px, 10), kKind},
        {"header cut", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 17), "shorter than its header"},
        {"one byte short", shortPixels, "fewer pixels"},
        {"identification beyond the file", longId, "fewer pixels"},
        {"no width", Targa(0, 4, 32, px), "fewer pixels"},
        {"oversize result", Targa(4097, 1, 24, wide), "more than 4096 a side"},
        {"empty file", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteBytes(dir, "bad.tga", c.file);
        // A capture and a texture per case keep a message or flag from an earlier case from
        // satisfying the checks.
        platform::DebugCapture capture;
        CTexture tex;
        const PackedFileSource src = WholeFile(path);
        EXPECT_FALSE(tex.LoadTarga(&src, loadopt::kRegistryTarga));
        EXPECT_TRUE(capture.Contains(c.message)) << capture.Text();
        EXPECT_FALSE(tex.HasPixels());
        EXPECT_FALSE(tex.flags & texflag::kFromTarga);
    }
    // Without options the 4097-wide picture is still too wide for a texture.
    platform::DebugCapture capture;
    CTexture tex;
    // The temporary file image lives until the end of the whole expression, long enough for the
    // call. Its length is the 18 header bytes plus the pixels.
    EXPECT_FALSE(LoadTargaFromMemory(tex, Targa(4097, 1, 24, wide).data(), 18 + wide.size(), 0, "wide"));
    const PackedFileSource missing = WholeFile(dir.File("missing.tga"));
    EXPECT_FALSE(tex.LoadTarga(&missing, 0));
}

TEST(TexturePixelsBmp, ImportsTwentyFourBitFilesTopDownAsRgbBytes) {
    testsupport::TempDir dir;
    const std::string path = WriteBytes(dir, "pic.bmp",
                                        Bmp(3, 2, 24,
                                            {0x010203, 0x040506, 0x070809, //
                                             0x0A0B0C, 0x0D0E0F, 0x101112}));
    CTexture tex;
    const PackedFileSource src = WholeFile(path);
    ASSERT_TRUE(tex.LoadBMP(&src, 0));
    EXPECT_STREQ(tex.name, "pic.bmp");
    EXPECT_TRUE(tex.flags & texflag::kFromBmp);
    const CTextureBitmap& bm = *tex.bitmap;
    EXPECT_EQ(bm.width, 3u);
    // The 3-byte file texels become 4 bytes in memory with red in the lowest one, the reverse of
    // standard ARGB, and there is no alpha mask.
    EXPECT_EQ(bm.bytesPerPixel, 4u);
    EXPECT_EQ(bm.redMask, 0xFFu);
    EXPECT_EQ(bm.blueMask, 0xFF0000u);
    EXPECT_EQ(bm.alphaMask, 0u);
    // The bytes of 0x010203 in red, green, blue order. It is the top left texel although the file
    // stores that row last.
    const std::uint8_t firstTexel[4] = {0x01, 0x02, 0x03, 0};
    EXPECT_EQ(0, std::memcmp(bm.Level(0), firstTexel, 4));
    const std::uint8_t lastTexel[4] = {0x10, 0x11, 0x12, 0};
    // Index 5 is the last texel of the 3 x 2 picture.
    EXPECT_EQ(0, std::memcmp(bm.Level(0) + 5 * 4, lastTexel, 4));

    // Reuses the source remembered from the first load. The registry options now turn the reversed
    // channel order into standard ARGB and make it opaque.
    ASSERT_TRUE(tex.LoadBMP(nullptr, loadopt::kRegistryTarga));
    EXPECT_TRUE(tex.bitmap->IsStandardArgb());
    EXPECT_EQ(Pixel32(*tex.bitmap, 0, 0, 0), 0xFF010203u);

    const std::string grey = WriteBytes(dir, "grey.bmp", Bmp(2, 2, 8, {1, 2, 3, 4}));
    const PackedFileSource greySrc = WholeFile(grey);
    const PackedFileSource missing = WholeFile(dir.File("missing.bmp"));
    // Has the opening letters of a bitmap but ends long before the 54 header bytes are complete.
    const PackedFileSource junk = WholeFile(dir.Write("junk.bmp", "BMnot a bitmap"));
    platform::DebugCapture capture;
    CTexture other;
    EXPECT_FALSE(other.LoadBMP(&greySrc, 0));
    EXPECT_TRUE(capture.Contains("Bitmap Must be 24 bit color!"));
    EXPECT_FALSE(other.LoadBMP(&missing, 0));
    EXPECT_FALSE(other.LoadBMP(&junk, 0));
    // Checked after both loads, so the message from either one is enough to satisfy it.
    EXPECT_TRUE(capture.Contains("Error Loading Bitmap - Check Path and File Exists!\n"));
    EXPECT_FALSE(other.HasPixels());
}

TEST(TexturePixelsExport, TargaRoundTripFlipAndFailedWrites) {
    testsupport::TempDir dir;
    const auto argb = Argb({0x00102030, 0xFF405060, 0x80708090, 0xFFA0B0C0});
    CTexture tex;
    ASSERT_TRUE(tex.CreateFromPixels(argb.data(), 4, 2, 2, kR, kG, kB, kA, 0, "out"));
    const std::string path = dir.File("out.tga");
    ASSERT_TRUE(tex.SaveAsTarga(path.c_str(), false));
    auto file = platform::ReadWholeFile(path);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->size(), 18u + 16);
    EXPECT_EQ((*file)[2], 2);
    EXPECT_EQ((*file)[12], 2);
    EXPECT_EQ((*file)[14], 2);
    EXPECT_EQ((*file)[16], 32);
    EXPECT_EQ((*file)[17], 0x38);
    // Level 0 is written with rows and bytes in memory order, so the data after the header equals
    // the input.
    EXPECT_EQ(0, std::memcmp(file->data() + 18, argb.data(), 16));

    CTexture back;
    const PackedFileSource src = WholeFile(path);
    ASSERT_TRUE(back.LoadTarga(&src, 0));
    EXPECT_EQ(0, std::memcmp(back.bitmap->Level(0), argb.data(), 16));
    EXPECT_EQ(back.bitmap->propertyFlags & bmpflag::kAlpha, bmpflag::kAlpha);

    ASSERT_TRUE(tex.SaveAsTarga(path.c_str(), true));
    file = platform::ReadWholeFile(path);
    // The flip swaps whole rows of 8 bytes: the second row now follows the header at byte 18 and
    // the first comes at byte 26. The bytes within a texel keep their order.
    EXPECT_EQ(0, std::memcmp(file->data() + 18, argb.data() + 8, 8));
    EXPECT_EQ(0, std::memcmp(file->data() + 26, argb.data(), 8));

    // A 5-6-5 texture is written as 32-bit ARGB.
    const std::uint16_t r565[4] = {0xFFFF, 0xF800, 0x07E0, 0x001F};
    CTexture small;
    ASSERT_TRUE(
        small.CreateFromPixels(reinterpret_cast<const std::uint8_t*>(r565), 2, 2, 2, 0xF800, 0x7E0, 0x1F, 0, 0, "565"));
    ASSERT_TRUE(small.SaveAsTarga(path.c_str(), false));
    file = platform::ReadWholeFile(path);
    ASSERT_EQ(file->size(), 18u + 16);
    // White in 5-6-5 widens to 0xFFF8FCF8, which lies in the file as F8, FC, F8, FF.
    EXPECT_EQ((*file)[18 + 3], 0xFF);
    EXPECT_EQ((*file)[18 + 2], 0xF8);
    EXPECT_EQ((*file)[18 + 1], 0xFC);

    // A failed write reports false and leaves the old file.
    platform::DebugCapture capture;
    // Arms a failure for the next write step, so it has to come directly before the save that is
    // meant to fail.
    platform::FailNextFileStep(platform::FileStep::Write);
    EXPECT_FALSE(tex.SaveAsTarga(path.c_str(), false));
    EXPECT_TRUE(capture.Contains("Error Creating File - Check Path and File Exists!\n"));
    // The variable still holds the 5-6-5 picture read earlier, so equality means that the old file
    // survived the failed save in full.
    EXPECT_EQ(platform::ReadWholeFile(path), file);
    EXPECT_FALSE(tex.SaveAsTarga(dir.File("no/such/folder/x.tga").c_str(), false));
    CTexture empty;
    EXPECT_FALSE(empty.SaveAsTarga(dir.File("empty.tga").c_str(), false));

    // The writer's 24-bit form reads back as the importer takes it.
    const std::uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    // Written without a texture, straight from 3-byte texels. Loading it with no options keeps 3
    // bytes per texel, whereas 2 bytes per pixel is refused by the writer below.
    ASSERT_TRUE(WriteTargaFile(dir.File("rgb.tga").c_str(), rgb, 2, 1, 3, false));
    const PackedFileSource rgbSrc = WholeFile(dir.File("rgb.tga"));
    ASSERT_TRUE(back.LoadTarga(&rgbSrc, 0));
    EXPECT_EQ(back.bitmap->bytesPerPixel, 3u);
    EXPECT_EQ(0, std::memcmp(back.bitmap->Level(0), rgb, 6));
    EXPECT_FALSE(WriteTargaFile(dir.File("two.tga").c_str(), rgb, 1, 1, 2, false));
}

TEST(TexturePixelsSampler, WrapsClampsLevelsAndSplitsThroughTheMasks) {
    // 4 x 4 ARGB, texel (x, y) = 0xFF0000yx, with mips.
    std::vector<std::uint32_t> texels;
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            texels.push_back(0xFF000000 | y << 4 | x);
    // Each texel carries its own position, so the sampled value tells which texel was read.
    CTextureBitmap bm;
    ASSERT_TRUE(bm.SetPixels(reinterpret_cast<const std::uint8_t*>(texels.data()), 4, 4, 4, kR, kG, kB, kA,
                             loadopt::kMipChain));
    // Coordinates wrap and are then cut to a texel: 0.5 * 4 gives column 2, -0.25 gives column 3,
    // and 1.0 and 5000.0 give column 0. At level 1, texel (1, 1) averages 0x22, 0x23, 0x32 and
    // 0x33 to 0x2A. Level 2 averages 8, 10, 40 and 42 to 25 = 0x19. A level beyond the chain, such
    // as 40, reads the last one.
    struct Case {
        float u, v;
        std::uint32_t level, expected;
    } cases[] = {
        {0.0f, 0.0f, 0, 0xFF000000},   {1.0f, 0.0f, 0, 0xFF000000},    {0.5f, 0.25f, 0, 0xFF000012},
        {-0.25f, 0.0f, 0, 0xFF000003}, {5000.0f, 0.5f, 0, 0xFF000020}, {0.99f, 0.99f, 0, 0xFF000033},
        {0.75f, 0.75f, 1, 0xFF00002A}, {0.0f, 0.0f, 2, 0xFF000019},    {0.0f, 0.0f, 40, 0xFF000019},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << ", " << c.v << " level " << c.level);
        TColor out;
        const float uv[2] = {c.u, c.v};
        bm.GetTexelColor(&out, uv, c.level);
        EXPECT_EQ(out.Packed(), c.expected) << std::hex << out.Packed();
    }

    TColor out;
    const float origin[2] = {0, 0};
    // 5-6-5 white, and an alpha mask the flags say is unused: alpha 255.
    const std::uint16_t white565 = 0xFFFF;
    CTextureBitmap r565;
    ASSERT_TRUE(r565.SetPixels(reinterpret_cast<const std::uint8_t*>(&white565), 2, 1, 1, 0xF800, 0x7E0, 0x1F, 0, 0));
    r565.GetTexelColor(&out, origin, 0);
    EXPECT_EQ(out.Packed(), 0xFFF8FCF8u);
    const auto clear = Argb({0x00123456});
    CTextureBitmap unused;
    ASSERT_TRUE(unused.SetPixels(clear.data(), 4, 1, 1, kR, kG, kB, kA, 0));
    // The stored alpha is 0, but once the flags say that it is unused the sampler must report 255.
    unused.propertyFlags &= ~(bmpflag::kAlpha | bmpflag::kAllAlphaZero);
    unused.GetTexelColor(&out, origin, 0);
    EXPECT_EQ(out.Packed(), 0xFF123456u);

    // Without pixels: opaque white. Without a size: black, transparent when there is an alpha mask.
    CTextureBitmap none;
    none.GetTexelColor(&out, origin, 0);
    EXPECT_EQ(out.Packed(), 0xFFFFFFFFu);
    CTextureBitmap flat;
    // A width of 0 is accepted with null pixels. The sampler must answer from the alpha mask
    // alone, since there is no texel to read.
    ASSERT_TRUE(flat.SetPixels(nullptr, 4, 0, 4, kR, kG, kB, kA, 0));
    flat.GetTexelColor(&out, origin, 0);
    EXPECT_EQ(out.Packed(), 0u);
    ASSERT_TRUE(flat.SetPixels(nullptr, 4, 0, 4, kR, kG, kB, 0, 0));
    flat.GetTexelColor(&out, origin, 0);
    EXPECT_EQ(out.Packed(), 0xFF000000u);
}

TEST(TexturePixelsDxt3, DecodesAlphaEndColoursAndMixtures) {
    // Two blocks across: the first red to blue with indices 0..3 along row 1, the second all green.
    std::uint8_t level[32] = {};
    // The low nibble belongs to the left texel, and a nibble n becomes the alpha n * 16: 1 gives
    // 0x10, F gives 0xF0.
    level[2] = 0xA1; // row 1 alpha nibbles: 1, A, 0, F
    level[3] = 0xF0;
    level[8] = 0x00; // colour 0 = 0xF800
    level[9] = 0xF8;
    level[10] = 0x1F;     // colour 1 = 0x001F
    // Two bits per texel with the leftmost in the lowest bits: 0xE4 is 11 10 01 00 in binary.
    level[13] = 0xE4;     // row 1 indices 0, 1, 2, 3
    level[16 + 8] = 0xE0; // colour 0 = 0x07E0
    level[16 + 9] = 0x07;
    // Index 2 is two parts of colour 0 and one of colour 1: red 2 * 248 / 3 = 165 = 0xA5 and blue
    // 248 / 3 = 82 = 0x52. Index 3 mixes them the other way round. Texel (5, 2) falls in the
    // second block, where index 0 is green and the alpha is 0.
    const struct {
        std::uint32_t x, y, expected;
    } cases[] = {
        {0, 1, 0x10F80000}, {1, 1, 0xA00000F8}, {2, 1, 0x00A50052},
        {3, 1, 0xF05200A5}, {0, 0, 0x00F80000}, {5, 2, 0x0000FC00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(DecodeDxt3Texel(level, 8, c.x, c.y).Packed(), c.expected)
            << std::hex << DecodeDxt3Texel(level, 8, c.x, c.y).Packed();
    }

    // The sampler reads the same texels from a DXT3 bitmap.
    CTextureBitmap bm;
    // The bitmap is put together by hand from finished blocks: one byte per texel, one level, no
    // masks. The flags, the buffer with its 3 spare bytes and the offset table must all be set
    // before it is sampled.
    bm.SetLayout(8, 4, 1, 0, 0, 0, 0, 1);
    bm.propertyFlags = bmpflag::kDxt3 | bmpflag::kAlpha;
    bm.data.reset(new std::uint8_t[35]());
    std::memcpy(bm.data.get(), level, 32);
    bm.mipOffsets = {0};
    TColor out;
    // The middle of texel (2, 1). Level 3 does not exist here, so level 0 answers.
    const float uv[2] = {2.5f / 8, 1.5f / 4};
    bm.GetTexelColor(&out, uv, 3);
    EXPECT_EQ(out.Packed(), 0x00A50052u);

    // The scale applies to the three colours and leaves alpha alone, with results held between 0
    // and 255. The steps build on each other: 200 and 100 halve to 100 and 50, four times that is
    // 400, held at 255, and 200, and a negative factor gives 0.
    TColor c(0x80C86400);
    ScaleColorBytes(&c, 0.5f);
    EXPECT_EQ(c.Packed(), 0x80643200u);
    ScaleColorBytes(&c, 4.0f);
    EXPECT_EQ(c.Packed(), 0x80FFC800u);
    ScaleColorBytes(&c, -1.0f);
    EXPECT_EQ(c.Packed(), 0x80000000u);
}

TEST(GlTexturePixelsDxt3, CompressesEachLevelOfFourOrMoreTexels) {
    using namespace platform::gfx;
    Ref<System> sys;
    Ref<Device> dev = MakeDevice(sys, create::HardwareVertexProcessing);
    ASSERT_TRUE(dev);

    // 16 x 16 24-bit red with mips: converted to ARGB, then levels 16, 8 and 4 compressed.
    const auto red = Filled(16 * 16, 3, 0xFF0000);
    CTextureBitmap bm;
    ASSERT_TRUE(bm.SetPixels(red.data(), 3, 16, 16, kR, kG, kB, 0, loadopt::kMipChain));
    ASSERT_EQ(bm.mipCount, 5u);
    ASSERT_TRUE(bm.CompressDXT3(dev.Get()));
    // Levels of 2 and 1 texels are smaller than one 4 x 4 block and are dropped, leaving 3 of the
    // 5.
    EXPECT_EQ(bm.mipCount, 3u);
    EXPECT_EQ(bm.bytesPerPixel, 1u);
    // At one byte per texel the levels take 256, 64 and 16 bytes, so they start at 0, 256 and 320.
    EXPECT_EQ(bm.level0Size, 256u);
    EXPECT_EQ(bm.dataSize, 256u + 64 + 16);
    ASSERT_EQ(bm.mipOffsets.size(), 3u);
    EXPECT_EQ(bm.mipOffsets[1], 256u);
    EXPECT_EQ(bm.mipOffsets[2], 320u);
    EXPECT_EQ(bm.redMask | bm.greenMask | bm.blueMask | bm.alphaMask, 0u);
    EXPECT_TRUE(bm.propertyFlags & bmpflag::kDxt3);
    EXPECT_FALSE(bm.propertyFlags & bmpflag::kCreationOption);
    // Runs one level past the end on purpose: level 3 must give the same answer as level 2.
    for (std::uint32_t level = 0; level < 4; ++level) {
        TColor out;
        const float uv[2] = {0.6f, 0.3f};
        bm.GetTexelColor(&out, uv, level);
        EXPECT_EQ(out.Packed(), 0xF0F80000u) << level; // alpha kept to 4 bits
    }
    EXPECT_FALSE(bm.CompressDXT3(dev.Get())) << "already compressed";

    // Smaller than 4 texels: nothing to compress, the bitmap stays.
    CTextureBitmap tiny;
    const auto two = Filled(4, 4, 0xFF00FF00);
    ASSERT_TRUE(tiny.SetPixels(two.data(), 4, 2, 2, kR, kG, kB, kA, 0));
    // A 2 x 2 picture has no level that fills a block, so the call fails and the ARGB texels stay
    // in place.
    EXPECT_FALSE(tiny.CompressDXT3(dev.Get()));
    EXPECT_TRUE(tiny.IsStandardArgb());
    EXPECT_FALSE(tiny.CompressDXT3(nullptr));
}

TEST(GlTexturePixelsSampler, WithoutPixelsTheDeviceCopyAnswers) {
    using namespace platform::gfx;
    // Publishes its settings while it lives and withdraws the pointer on destruction, so no later
    // test finds the address of a dead object. Declared before the system and the device, it
    // outlives both.
    struct Settings {
        CSettings settings;
        Settings() {
            settings.display.textureDetail = 1.0f;
            SetSettingsInstance(&settings);
        }
        ~Settings() { SetSettingsInstance(nullptr); }
    } settings;
    SystemConfig config;
    config.profile = CapsProfile::Basic; // 32-bit device copies
    Ref<System> sys;
    Ref<Device> dev = MakeDevice(sys, create::SoftwareVertexProcessing, config);
    ASSERT_TRUE(dev);
    {
        // Half-transparent red; the second texture's flags say its alpha is unused.
        const auto pixels = Filled(8 * 8, 4, 0x80F00000);
        CTexture withAlpha, without;
        ASSERT_TRUE(withAlpha.CreateFromPixels(pixels.data(), 4, 8, 8, kR, kG, kB, kA, loadopt::kMipChain, "a"));
        ASSERT_TRUE(without.CreateFromPixels(pixels.data(), 4, 8, 8, kR, kG, kB, kA, loadopt::kMipChain, "b"));
        // Bitmap and texture both carry the alpha flags, so both are cleared, and this is done
        // before the device copy is made.
        without.bitmap->propertyFlags &= ~(bmpflag::kAlpha | bmpflag::kAllAlphaZero);
        without.flags &= ~(bmpflag::kAlpha | bmpflag::kAllAlphaZero);
        CFixedTextureCache cache;
        ASSERT_TRUE(cache.Init(sys.Get(), dev.Get(), 0, 40, {0, 0, 4, 4, 4, 4, 4, 4, 4}, {}));
        for (CTexture* t : {&withAlpha, &without}) {
            cache.MakeResident(t);
            ASSERT_NE(t->bitmap->deviceCopy, nullptr);
            // Dropping the pixels in memory leaves only the device copy for the sampler to read.
            t->bitmap->FreeData();
        }
        TColor out;
        const float uv[2] = {0.3f, 0.6f};
        withAlpha.bitmap->GetTexelColor(&out, uv, 1);
        // The picture has one colour throughout, so the level and position do not matter. A 32-bit
        // copy returns the texel unchanged, and with the alpha flagged as unused the second
        // texture reads as opaque.
        EXPECT_EQ(out.Packed(), 0x80F00000u);
        without.bitmap->GetTexelColor(&out, uv, 1);
        EXPECT_EQ(out.Packed(), 0xFFF00000u);
    }
}
