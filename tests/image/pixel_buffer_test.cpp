/*
 * Checks how a locked pixel buffer's description becomes a surface description. Size, pitch and
 * pointer pass through unchanged, while the 2D format is worked out from the pixel size, the bit
 * count and the green mask, as the table of cases shows.
 */
#include "engine/image/pixel_buffer.h"

#include <gtest/gtest.h>

TEST(MakePixelBufferDesc, FormatFromPixelSizeAndLayout) {
    struct Case {
        std::uint32_t bytesPerPixel, bitCount, greenMask;
        std::int32_t bitsPerPixel;
    } cases[] = {
        {2, 15, 0x3E0, 15}, // X1R5G5B5
        {2, 16, 0x7E0, 16}, // R5G6B5
        {2, 16, 0x3E0, 15}, // A1R5G5B5: 16 bits counted, still 5-5-5
        {2, 15, 0, 15},     // masks unknown: the bit count decides
        {2, 12, 0xF0, 16},  // X4R4G4B4 has no 2D format of its own
        {4, 24, 0xFF00, 32}, {3, 24, 0xFF00, 24}, {1, 8, 0, 8},
    };
    for (const Case& c : cases) {
        std::uint8_t pixels[4];
        PixelBufferDesc d;
        d.bits = pixels;
        d.width = 640;
        d.height = 480;
        // Negative, and the same for all pixel sizes: the pitch has to be copied, not worked out
        // from the width.
        d.pitch = -1280;
        d.bytesPerPixel = c.bytesPerPixel;
        d.bitCount = c.bitCount;
        d.greenMask = c.greenMask;
        SurfaceDesc s;
        // No case expects 99, so a format left unwritten would fail.
        s.bitsPerPixel = 99;
        EXPECT_EQ(MakePixelBufferDesc(d, &s), &s);
        EXPECT_EQ(s.bitsPerPixel, c.bitsPerPixel) << c.bytesPerPixel << " bytes, green " << c.greenMask;
        EXPECT_EQ(s.bits, pixels);
        EXPECT_EQ(s.width, 640);
        EXPECT_EQ(s.height, 480);
        EXPECT_EQ(s.pitch, -1280);
    }
    EXPECT_EQ(MakePixelBufferDesc(PixelBufferDesc{}, nullptr), nullptr);
}
