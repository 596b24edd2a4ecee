/*
 * Checks 5-bit colour blending and shading against independently computed results, from single
 * table cells up to whole runs of pixels. The tables are filled first and compared with their
 * formulas, then serve as the expected values for the 555 pixel blend, channel by channel. The
 * span routines of each screen format draw into a small row, which must equal a second row built
 * by the reference code.
 */
#include "engine/image/blend_tables.h"

#include "tests/image/image_fixtures.h"

#include <gtest/gtest.h>

using namespace fixtures;

TEST(BlendTables, MatchTheirFormulas) {
    BuildBlendTables();
    for (int a = 0; a < 32; ++a)
        for (int s = 0; s < 32; ++s)
            for (int d = 0; d < 32; ++d)
                ASSERT_EQ(g_BlendTable[a][s][d], RefMix(d, s, a)) << a << " " << s << " " << d;
    // The division rounds down: level 16 on channel 31 gives 15 * 31 / 32 = 14. Level 0 therefore
    // still darkens slightly, and only level 31 is black for every channel value.
    for (int level = 0; level < 32; ++level)
        for (int c = 0; c < 32; ++c)
            ASSERT_EQ(g_ShadeTable[level][c], (31 - level) * c / 32);
    EXPECT_EQ(g_BlendTable[0][31][7], 7);   // alpha 0 keeps the destination
    EXPECT_EQ(g_BlendTable[31][31][0], 30); // alpha 31 of white over black: never quite the source
    EXPECT_EQ(g_ShadeTable[0][31], 30);
    EXPECT_EQ(g_ShadeTable[31][31], 0);
}

TEST(BlendTables, BlendPixel555MatchesTheTable) {
    BuildBlendTables();
    // The mixed values differ in each channel, so swapped channels show up: 0x1234 is red 4, green
    // 17, blue 20.
    for (std::uint16_t d : {0x0000, 0x7FFF, 0x1234, 0x5A5A})
        for (std::uint16_t s : {0x0000, 0x7FFF, 0x4321, 0x03E0})
            for (int a : {0, 1, 16, 31}) {
                std::uint16_t v = BlendPixel555(d, s, static_cast<std::uint8_t>(a));
                EXPECT_EQ((v >> 10) & 31, g_BlendTable[a][(s >> 10) & 31][(d >> 10) & 31]);
                EXPECT_EQ((v >> 5) & 31, g_BlendTable[a][(s >> 5) & 31][(d >> 5) & 31]);
                EXPECT_EQ(v & 31, g_BlendTable[a][s & 31][d & 31]);
            }
}

TEST(BlendTables, SpanRoutinesOfEachFormat) {
    const std::uint16_t palette555[2] = {0x7FFF, 0x03E0};
    for (int format : {15, 16, 24, 32}) {
        const SpanRoutines* set = SpanRoutinesFor(platform::PixelFormatFromCode(format));
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(platform::PixelFormatCode(set->format), format);
        std::uint16_t palette[2] = {palette555[0], palette555[1]};
        // Palette entries must already be in the screen's layout for 16 bits; the other formats
        // take them as 555.
        if (format == 16)
            for (auto& c : palette)
                c = Rgb555To565(c);
        TestSurface row(8, 1, format), expected(8, 1, format);
        // Index and alpha alternate: entry 0 at alpha 16, then entry 1 at alpha 31. Two pixels use
        // four bytes, hence the returned pairs + 4.
        const std::uint8_t pairs[4] = {0, 16, 1, 31};
        const std::uint8_t levels[2] = {0, 31};
        const std::uint8_t indices[2] = {1, 0};
        EXPECT_EQ(set->blendPairs(0, 2, pairs, row.At(0, 0), palette), pairs + 4);
        set->shadowLevels(2, 2, levels, row.At(0, 0));
        EXPECT_EQ(set->paletteCopy(4, 2, indices, row.At(0, 0), palette), indices + 2);
        set->solidFill(row.At(0, 0), 6, 1, palette[0]);
        set->shadowRun(7, 1, 16, row.At(0, 0));
        // Level 31 would turn pixel 7 black if a zero count still wrote one pixel.
        set->shadowRun(7, 0, 31, row.At(0, 0)); // count 0: nothing
        RefApply(expected.At(0, 0), format, Op{Op::kBlend, palette555[0], 16});
        RefApply(expected.At(1, 0), format, Op{Op::kBlend, palette555[1], 31});
        RefApply(expected.At(2, 0), format, Op{Op::kShadow, 0, 0});
        RefApply(expected.At(3, 0), format, Op{Op::kShadow, 0, 31});
        // The reference blends from 555 colours, but an opaque pixel also needs the palette word
        // in the screen's layout.
        RefApply(expected.At(4, 0), format, Op{Op::kColour, palette555[1], 0}, palette[1]);
        RefApply(expected.At(5, 0), format, Op{Op::kColour, palette555[0], 0}, palette[0]);
        RefApply(expected.At(6, 0), format, Op{Op::kColour, palette555[0], 0}, palette[0]);
        RefApply(expected.At(7, 0), format, Op{Op::kShadow, 0, 16});
        EXPECT_EQ(row.pixels, expected.pixels) << "format " << format;
        if (format == 16) {
            // Blended and shaded pixels lose green's lowest bit; opaque ones keep all six.
            EXPECT_EQ(LoadU16(row.At(0, 0)) & 0x20, 0);
            EXPECT_EQ(LoadU16(row.At(3, 0)) & 0x20, 0);
            EXPECT_EQ(LoadU16(row.At(5, 0)), Rgb555To565(0x7FFF));
        }
        // The fourth byte of a 32-bit pixel stays zero, even under white.
        if (format == 32) {
            for (int x = 0; x < 8; ++x) {
                EXPECT_EQ(row.At(x, 0)[3], 0);
            }
        }
    }
    EXPECT_EQ(SpanRoutinesFor(platform::PixelFormat::Indexed8), nullptr);
    EXPECT_EQ(SpanRoutinesFor(platform::PixelFormat::Unknown), nullptr);
}

TEST(BlendTables, SolidFillWritesOddAndEvenCounts) {
    for (int count : {1, 2, 5}) {
        TestSurface row(7, 1, 15);
        TestSurface before = row;
        SpanRoutinesFor(platform::PixelFormat::Rgb555)->solidFill(row.At(0, 0), 1, count, 0x1234);
        // The fill starts at pixel 1, so count 2 changes pixels 1 and 2, while pixel 0 and pixels
        // 3 to 6 must keep their earlier values.
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(LoadU16(row.At(x, 0)), x >= 1 && x <= count ? 0x1234 : LoadU16(before.At(x, 0)));
    }
}
