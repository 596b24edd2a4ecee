/*
 * Checks DIB sections, BMP loading and blits on small images whose colours encode their own
 * coordinates, so a wrong row, column or clip shows as a wrong colour. Bmp24 builds a valid file
 * in memory, which the loader tests parse, save to a temporary directory or damage one way at a
 * time.
 */
#include "platform/gdi/bmp_file.h"
#include "platform/gdi/dib_section.h"
#include "platform/gdi/draw_context.h"

#include "tests/support/temp_dir.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// Pixels start at byte 54, after a 14-byte file header and a 40-byte info header. Rows are padded:
// a 3x2 image has 12-byte rows and 78 bytes in all.
std::vector<std::uint8_t> Bmp24(int w, int h, bool topDown) {
    std::size_t row = DibRowBytes(w, 24);
    std::vector<std::uint8_t> b(54 + row * h, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(w));
    // A negative height marks rows stored top first.
    put32(22, static_cast<std::uint32_t>(topDown ? -h : h));
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &b[54 + row * y + 3 * x];
            p[0] = static_cast<std::uint8_t>(x); // blue
            p[1] = static_cast<std::uint8_t>(y); // green: the stored row
            p[2] = 200;
        }
    return b;
}

} // namespace

TEST(GdiDib, SectionsPadRowsAndConvertPixels) {
    auto s = DibSection::Create(3, 2, 24);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Pitch(), 12);
    EXPECT_FALSE(DibSection::Create(0, 2, 24));
    EXPECT_FALSE(DibSection::Create(2, 2, 12));
    EXPECT_FALSE(DibSection::Create(kMaxDibSide + 1, 1, 8));
    auto s565 = DibSection::Create(1, 1, 16, true), s555 = DibSection::Create(1, 1, 16);
    ColorRef c = MakeColorRef(255, 255, 0);
    s565->SetPixel(0, 0, c);
    s555->SetPixel(0, 0, c);
    std::uint16_t w565, w555;
    std::memcpy(&w565, s565->Bits(), 2);
    std::memcpy(&w555, s555->Bits(), 2);
    // Full red and green give 31<<11 | 63<<5 in 5-6-5, but 31<<10 | 31<<5 in 5-5-5.
    EXPECT_EQ(w565, 0xFFE0);
    EXPECT_EQ(w555, 0x7FE0);
    EXPECT_EQ(s565->GetPixel(0, 0), c);
    EXPECT_EQ(s->GetPixel(3, 0), kInvalidColor);
    EXPECT_FALSE(s->SetPixel(0, 2, c));
}

TEST(GdiDib, BmpRowsEitherWayUp) {
    for (bool topDown : {false, true}) {
        auto file = Bmp24(3, 2, topDown);
        auto dib = LoadBmp(file.data(), file.size());
        ASSERT_TRUE(dib);
        // Bottom-up files store the last row first.
        EXPECT_EQ(GreenOf(dib->GetPixel(0, 0)), topDown ? 0 : 1);
        EXPECT_EQ(BlueOf(dib->GetPixel(2, 1)), 2);
    }
    testsupport::TempDir dir;
    auto file = Bmp24(2, 2, false);
    std::string path = dir.File("a.bmp");
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    EXPECT_TRUE(LoadBmpFile(path));
    EXPECT_FALSE(LoadBmpFile(dir.File("none.bmp")));
}

TEST(GdiDib, DamagedBmpIsRefused) {
    auto good = Bmp24(3, 2, false);
    // Each case starts from a fresh copy, so damage never adds up. The write is four bytes wide:
    // at 28 it also covers the low half of the compression field.
    auto patch = [&](std::size_t at, std::uint32_t v) {
        auto b = good;
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    // In order: last byte cut off, pixel offset past the end, oversized header, zero width, more
    // rows than the data holds, 4-bit depth, compression set.
    std::vector<std::vector<std::uint8_t>> cases = {std::vector<std::uint8_t>(good.begin(), good.end() - 1),
                                                    patch(10, 1000),
                                                    patch(14, 5000),
                                                    patch(18, 0),
                                                    patch(22, 100000),
                                                    patch(28, 4),
                                                    patch(30, 1)};
    for (auto& b : cases)
        EXPECT_FALSE(LoadBmp(b.data(), b.size())) << &b - cases.data();
}

TEST(GdiDib, BlitsClipAndStretch) {
    auto src = DibSection::Create(4, 4, 24), dst = DibSection::Create(4, 4, 24);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            src->SetPixel(x, y, MakeColorRef(x * 10, y * 10, 1));
    DrawContext from(src.get()), to(dst.get());
    EXPECT_TRUE(BitBlt(to, -1, 2, 4, 4, from, 0, 0)); // clipped at the left and bottom
    // Source column 0 falls at x = -1 and is cut, so column 1 (red 10) lands at 0. The copy ends
    // at column 2, leaving column 3 at zero.
    EXPECT_EQ(dst->GetPixel(0, 2), MakeColorRef(10, 0, 1));
    EXPECT_EQ(dst->GetPixel(2, 3), MakeColorRef(30, 10, 1));
    EXPECT_EQ(dst->GetPixel(3, 3), 0u);
    auto big = DibSection::Create(8, 8, 16);
    DrawContext toBig(big.get());
    EXPECT_TRUE(StretchBlt(toBig, 0, 0, 8, 8, from, 0, 0, 4, 4));
    // Pixel (7,7) samples source (3,3), red 30. Only five bits survive in 16-bit colour, so just
    // those are compared.
    EXPECT_EQ(RedOf(big->GetPixel(7, 7)) & 0xF8, 30 & 0xF8);
    DrawContext empty;
    EXPECT_FALSE(BitBlt(empty, 0, 0, 1, 1, from, 0, 0));
}
