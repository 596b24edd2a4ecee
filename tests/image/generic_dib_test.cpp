/*
 * Builds small TGA, TIFF and BMP files in memory, loads them and compares the pixels and alpha
 * with the pattern they were made from, then drives QKGenericDibImpl directly through copies,
 * stretches, flips, clones and draw contexts. A failed load shows up in two ways:
 * QKDib::CreateFromData gives a handle that tests false, while the QKGenericDibImpl constructor
 * leaves kDibHasPixels unset. Where the reason for a failure matters, a DebugCapture is declared
 * before the call and searched for the message afterwards. Rectangles include their last row and
 * column, so {0, 0, 3, 1} covers a 4 x 2 image.
 */
#include "engine/image/generic_dib.h"

#include "engine/image/image_readers.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace fixtures;
using platform::PixelFormat;

namespace {

// A 24-bit section whose every pixel is distinct, and an alpha ramp.
std::unique_ptr<platform::DibSection> Pattern(int w, int h) {
    auto s = platform::DibSection::Create(w, h, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = s->Row(y) + 3 * x;
            // Blue comes first in memory. x * 16 + y is unique while x and y stay below 16, so a
            // moved pixel is noticed; larger patterns would repeat values.
            p[0] = static_cast<std::uint8_t>(x * 16 + y);
            p[1] = static_cast<std::uint8_t>(y * 16 + 1);
            p[2] = static_cast<std::uint8_t>(x == y ? 200 : 90);
        }
    return s;
}
// Copies a pattern into an image of its size and depth.
void CopyPixels(const platform::DibSection& pattern, QKGenericDibImpl& image) {
    // Only the 3 * Width() pixel bytes of each row are copied, so the two sides may pad their rows
    // differently. The image must be 24-bit and at least as large as the pattern.
    for (int y = 0; y < pattern.Height(); ++y)
        std::memcpy(image.Row(y), pattern.Row(y), 3 * pattern.Width());
}
std::vector<std::uint8_t> AlphaRamp(int w, int h) {
    // One byte a pixel with no row padding. The values wrap at 256, as in 11 * 23 = 253 and then
    // 276 - 256 = 20. The first entry is 0 and the second 23, which the clone test relies on.
    std::vector<std::uint8_t> a(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<std::uint8_t>(i * 23);
    return a;
}

// A little-endian TIFF of one strip laid out by hand: 8 bits a sample, uncompressed. A
// photometric interpretation below 0 leaves its tag out.
Bytes HandTiff(int w, int h, int samples, int photometric, const Bytes& pixels) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    // TIFF wants the entries in ascending tag order, so the optional 262 goes in between these and
    // the 273 to 278 pushed later. Type 3 is a 16-bit value and type 4 a 32-bit one.
    std::vector<Entry> entries = {
        {256, 3, static_cast<std::uint32_t>(w)}, {257, 3, static_cast<std::uint32_t>(h)}, {258, 3, 8}, {259, 3, 1}};
    if (photometric >= 0)
        entries.push_back({262, 3, static_cast<std::uint32_t>(photometric)});
    // The pixels follow the 8-byte header, the 2-byte entry count, 12 bytes an entry and the
    // 4-byte link to the next directory. The 3 stands for the entries still to be pushed, so it
    // must change with them. With a photometric tag there are 8 entries and the offset is 8 + 2 +
    // 96 + 4 = 110; without it, 98.
    std::uint32_t pixelsAt = static_cast<std::uint32_t>(8 + 2 + 12 * (entries.size() + 3) + 4);
    entries.push_back({273, 4, pixelsAt});
    entries.push_back({277, 3, static_cast<std::uint32_t>(samples)});
    entries.push_back({278, 3, static_cast<std::uint32_t>(h)});
    Bytes b = {'I', 'I'};
    Put16(b, 42);
    Put32(b, 8);
    Put16(b, static_cast<std::uint16_t>(entries.size()));
    for (const Entry& e : entries) {
        Put16(b, e.tag);
        Put16(b, e.type);
        Put32(b, 1);
        // The value field is four bytes wide whatever the type. A 16-bit value fills its first two
        // bytes and zeros fill the rest, which keeps each entry at 12 bytes.
        if (e.type == 3) {
            Put16(b, static_cast<std::uint16_t>(e.value));
            Put16(b, 0);
        } else {
            Put32(b, e.value);
        }
    }
    // A link of zero ends the chain of directories.
    Put32(b, 0);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

void ExpectPixels(const platform::DibSection& expected, const platform::DibSection& actual) {
    // The sizes are checked first because the row loop relies on them. A failed ASSERT leaves only
    // this helper, so the calling test carries on with its next statement.
    ASSERT_EQ(expected.Width(), actual.Width());
    ASSERT_EQ(expected.Height(), actual.Height());
    for (int y = 0; y < expected.Height(); ++y)
        ASSERT_EQ(0, std::memcmp(expected.Row(y), actual.Row(y), 3 * expected.Width())) << "row " << y;
}

} // namespace

TEST(ImageReaders, TgaOfEveryKindAndOrigin) {
    auto pattern = Pattern(7, 5);
    auto alpha = AlphaRamp(7, 5);
    for (bool rle : {false, true})
        for (bool topDown : {false, true})
            for (bool withAlpha : {false, true}) {
                Bytes file = WriteTga(*pattern, withAlpha ? alpha.data() : nullptr, rle, topDown);
                QKDib dib = QKDib::CreateFromData(file.data(), file.size());
                ASSERT_TRUE(dib) << rle << topDown << withAlpha;
                QKGenericDibImpl* g = dib->AsGeneric();
                ASSERT_NE(g, nullptr);
                EXPECT_EQ(g->pixelFormat, 24);
                EXPECT_TRUE(g->flags & kDibFromTga);
                ExpectPixels(*pattern, *g->GetBitmapHandle());
                // Checked in both directions: a file without alpha must not gain a map either.
                EXPECT_EQ(g->AlphaMap() != nullptr, withAlpha);
                if (withAlpha) {
                    EXPECT_EQ(g->alphaMap, alpha);
                }
            }
}

TEST(ImageReaders, TgaPacketsCrossRowsAndStopAtTheLastPixel) {
    // 3 x 2, bottom-up: one run of 4 red pixels covers the stored first row and one pixel
    // of the next; a literal of 2 ends it; a surplus packet after the image is ignored.
    Bytes file = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0};
    // A packet byte with the top bit set is a run and its low seven bits hold the count less one,
    // so 0x83 repeats one blue-green-red triple 4 times. 0x01 announces 2 literal pixels, green
    // then blue. That makes 4 + 2 = 6 pixels, the whole image; the 0xFF packet would add 128 more
    // and run far past the end.
    Bytes packets = {0x83, 0, 0, 255, 0x01, 0, 255, 0, 255, 0, 0, 0xFF, 1, 2, 3};
    file.insert(file.end(), packets.begin(), packets.end());
    QKGenericDibImpl image(file.data(), file.size());
    ASSERT_TRUE(image.flags & kDibHasPixels);
    // The stored first row is the bottom one.
    EXPECT_EQ(image.GetPixel(0, 1), static_cast<int>(platform::MakeColorRef(255, 0, 0)));
    EXPECT_EQ(image.GetPixel(2, 1), static_cast<int>(platform::MakeColorRef(255, 0, 0)));
    EXPECT_EQ(image.GetPixel(0, 0), static_cast<int>(platform::MakeColorRef(255, 0, 0)));
    EXPECT_EQ(image.GetPixel(1, 0), static_cast<int>(platform::MakeColorRef(0, 255, 0)));
    EXPECT_EQ(image.GetPixel(2, 0), static_cast<int>(platform::MakeColorRef(0, 0, 255)));
}

TEST(ImageReaders, TiffByteOrdersStripsAndSamples) {
    // The height of 7 is odd on purpose of the loop below: taken as rows per strip, 2 and 3 both
    // leave a last strip of a single row.
    auto pattern = Pattern(6, 7);
    auto alpha = AlphaRamp(6, 7);
    for (bool big : {false, true})
        for (int rows : {7, 2, 3})
            for (bool withAlpha : {false, true}) {
                Bytes file = WriteTiff(*pattern, withAlpha ? alpha.data() : nullptr, big, rows);
                QKDib dib = QKDib::CreateFromData(file.data(), file.size());
                ASSERT_TRUE(dib) << big << rows << withAlpha;
                QKGenericDibImpl* g = dib->AsGeneric();
                EXPECT_TRUE(g->flags & kDibFromTiff);
                ExpectPixels(*pattern, *g->GetBitmapHandle());
                if (withAlpha) {
                    EXPECT_EQ(g->alphaMap, alpha);
                }
            }
    // A compressed TIFF is refused.
    Bytes file = WriteTiff(*pattern, nullptr, false, 7);
    std::size_t entry = 8 + 2 + 12 * 3; // tag 259
    // 259 is 0x0103, so its low byte 3 comes first in a little-endian file. This confirms that the
    // offset really lands on the compression entry before it is patched.
    ASSERT_EQ(file[entry], 3);
    // The value starts 8 bytes into the entry, after the tag, the type and the 4-byte count. 5
    // replaces 1, the code for uncompressed data.
    file[entry + 9 - 1] = 5;
    // Message boxes go off before the load, since one opened by a failure would wait for a click
    // in an unattended run.
    platform::SetMessageBoxesEnabled(false);
    platform::DebugCapture capture;
    EXPECT_FALSE(QKDib::CreateFromData(file.data(), file.size()));
    EXPECT_TRUE(capture.Contains("Compressed Files Not Supproted"));
}

TEST(ImageReaders, TiffReadsRgbAndRefusesOtherColourModels) {
    // TIFF stores red first while the 24-bit section keeps blue first. A reader that copied the
    // bytes unswapped would turn the first pixel blue.
    Bytes rgb = HandTiff(2, 1, 3, 2, {255, 0, 0, 0, 128, 255});
    QKDib dib = QKDib::CreateFromData(rgb.data(), rgb.size());
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->GetPixel(0, 0), static_cast<int>(platform::MakeColorRef(255, 0, 0)));
    EXPECT_EQ(dib->GetPixel(1, 0), static_cast<int>(platform::MakeColorRef(0, 128, 255)));
    struct Case {
        const char* name;
        int samples, photometric;
        const char* line;
    };
    // The CMYK case has four samples, the same number as RGB with alpha, so the sample count alone
    // cannot tell them apart.
    for (const Case& c : {Case{"CMYK", 4, 5, "photometric interpretation 5 is not RGB"},
                          Case{"YCbCr", 3, 6, "photometric interpretation 6 is not RGB"},
                          Case{"no colour model", 3, -1, "no photometric interpretation"}}) {
        // The pixel data has its full length of 2 * samples bytes, so the refusal cannot be put
        // down to a short file.
        Bytes file = HandTiff(2, 1, c.samples, c.photometric, Bytes(2 * c.samples, 0x40));
        platform::DebugCapture capture;
        EXPECT_FALSE(QKDib::CreateFromData(file.data(), file.size())) << c.name;
        EXPECT_TRUE(capture.Contains("TIFF image refused")) << c.name;
        EXPECT_TRUE(capture.Contains(c.line)) << c.name;
    }
}

TEST(ImageReaders, BmpWrittenAndReadBack) {
    testsupport::TempDir dir;
    auto pattern = Pattern(5, 3);
    for (int format : {15, 16, 24, 32}) {
        int size[2] = {5, 3};
        QKGenericDibImpl image(size, platform::PixelFormatFromCode(format));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                image.SetPixel(x, y, pattern->GetPixel(x, y));
        std::string path = dir.File("f" + std::to_string(format) + ".bmp");
        image.FlipVertical(); // the file keeps row 0 at the bottom
        ASSERT_TRUE(image.SaveToFile(path.c_str()));
        // The second flip undoes the first, so that image has its rows in the order the loaded
        // file is expected to show.
        image.FlipVertical();
        QKDib back = QKDib::LoadFile(path.c_str());
        ASSERT_TRUE(back) << format;
        EXPECT_EQ(back->pixelFormat, format);
        // The comparison is with image and not with pattern, because SetPixel has already dropped
        // the low bits of each channel at 15 and 16 bits.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(back->GetPixel(x, y), image.GetPixel(x, y)) << format << " " << x << "," << y;
        auto data = platform::ReadWholeFile(path);
        ASSERT_TRUE(data);
        // The size sits at byte 2 of the file header. Five pixels take 10 bytes at 16 bits and 15
        // at 24, padded to 12 and 16, so a count of bare pixels would come out too small.
        EXPECT_EQ(LoadU32(data->data() + 2), data->size()) << "size field counts the row padding";
    }
    int size[2] = {5, 3};
    QKGenericDibImpl image(size, PixelFormat::Rgb888);
    // The folder "none" was not created in the temporary directory, so the file cannot be opened
    // and the save has to report it.
    EXPECT_FALSE(image.SaveToFile((dir.Path() + "/none/x.bmp").c_str()));
}

TEST(ImageReaders, BmpOffsetsAndTopDownRows) {
    auto pattern = Pattern(3, 2);
    int size[2] = {3, 2};
    QKGenericDibImpl image(size, PixelFormat::Rgb888);
    CopyPixels(*pattern, image);
    Bytes file = image.SaveBmpToBuffer();
    // Move the pixels 8 bytes further and say so in the file header only.
    Bytes moved(file.begin(), file.begin() + 58);
    // The filler differs from the image, so a reader that ignored the offset field and started at
    // byte 58 would return wrong colours.
    moved.insert(moved.end(), 8, 0xEE);
    moved.insert(moved.end(), file.begin() + 58, file.end());
    // Byte 10 of the file header holds the offset of the pixels: 58 + 8 = 66.
    StoreU32(moved.data() + 10, 66);
    // Top-down: negative height, rows in memory order.
    Bytes topDown = file;
    // The height is at byte 22, which is 8 bytes into the info header that follows the 14-byte
    // file header.
    StoreU32(topDown.data() + 22, static_cast<std::uint32_t>(-2));
    QKGenericDibImpl a(moved.data(), moved.size()), b(topDown.data(), topDown.size());
    ASSERT_TRUE((a.flags & kDibHasPixels) && (b.flags & kDibHasPixels));
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(a.GetPixel(x, 0), image.GetPixel(x, 1)); // written bottom-up
        EXPECT_EQ(b.GetPixel(x, 0), image.GetPixel(x, 0));
    }
}

TEST(ImageReaders, TruncatedAndDamagedFilesAreRefused) {
    auto pattern = Pattern(9, 6);
    auto alpha = AlphaRamp(9, 6);
    int size[2] = {9, 6};
    QKGenericDibImpl bmpImage(size, PixelFormat::Rgb888);
    std::vector<std::pair<std::string, Bytes>> files = {
        {"tga", WriteTga(*pattern, nullptr, false, false)},
        {"tga rle", WriteTga(*pattern, alpha.data(), true, false)},
        {"tiff", WriteTiff(*pattern, nullptr, true, 2)},
        {"tiff rgba", WriteTiff(*pattern, alpha.data(), false, 6)},
        {"bmp", bmpImage.SaveBmpToBuffer()},
    };
    for (auto& [name, file] : files)
        for (std::size_t keep : {std::size_t{2}, std::size_t{17}, std::size_t{30}, file.size() / 2, file.size() - 1}) {
            Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
            platform::DebugCapture capture;
            EXPECT_FALSE(QKDib::CreateFromData(cut.data(), cut.size())) << name << " cut at " << keep;
            // With two bytes left only the failure is required, not a message about it.
            if (keep > 2) {
                EXPECT_TRUE(capture.Contains("refused")) << name << " cut at " << keep;
            }
        }
    Bytes tga16 = WriteTga(*pattern, nullptr, false, false);
    // Byte 16 of the TGA header is the pixel depth. At 16 bits the file has more data than the
    // image needs, so it is the depth that gets it refused.
    tga16[16] = 16;
    EXPECT_FALSE(QKDib::CreateFromData(tga16.data(), tga16.size())) << "16-bit TGA";
    // A tiny run-length file that claims a huge image is refused before the image is made.
    Bytes huge = WriteTga(*pattern, nullptr, true, false);
    // Width and height are little-endian at bytes 12 and 14, and 0x3E80 is 16000. Even in full
    // runs of 128 pixels, 256,000,000 pixels need 2,000,000 packets of 4 bytes, so the file's
    // length alone rules the image out.
    huge[12] = huge[14] = 0x80;
    huge[13] = huge[15] = 0x3E; // 16000 x 16000
    platform::DebugCapture capture;
    EXPECT_FALSE(QKDib::CreateFromData(huge.data(), huge.size()));
    EXPECT_TRUE(capture.Contains("pixels cut short"));
}

TEST(GenericDib, BlitsBetweenFormats) {
    int size[2] = {4, 2};
    QKGenericDibImpl src(size, PixelFormat::Rgb888);
    src.SetPixel(0, 0, platform::MakeColorRef(255, 255, 255));
    src.SetPixel(1, 0, platform::MakeColorRef(10, 20, 30));
    QKDib key = QKDib(new QKGenericDibImpl(size, PixelFormat::Rgb888));
    // The handle key keeps the image alive; keyed is a plain pointer that must not outlive it.
    QKGenericDibImpl* keyed = key->AsGeneric();
    keyed->SetPixel(2, 0, platform::MakeColorRef(255, 0, 255));
    keyed->SetPixel(3, 0, platform::MakeColorRef(0, 255, 0));
    // Red and blue are equal in this key, so it matches pixel 2 whichever of the two comes first.
    EXPECT_TRUE(keyed->SetColorKeyRGB(0xFF00FF)); // blue in the low byte
    EXPECT_TRUE(keyed->colorKeyEnabled);
    // GetPixel answers -1 for a keyed-out pixel, which is why its result is an int and colours are
    // cast before they are compared.
    EXPECT_EQ(keyed->GetPixel(2, 0), -1);
    for (int format : {15, 16}) {
        QKGenericDibImpl target(size, platform::PixelFormatFromCode(format));
        // A level of 8 is exact in both 5 and 6 bits, so it reads back unchanged and an untouched
        // pixel can be recognised.
        for (int x = 0; x < 4; ++x)
            target.SetPixel(x, 0, platform::MakeColorRef(8, 8, 8));
        ImageRect all{0, 0, 3, 1};
        EXPECT_EQ(target.BltFromGeneric(keyed, &all, &all), 1);
        EXPECT_EQ(target.GetPixel(2, 0), static_cast<int>(platform::MakeColorRef(8, 8, 8))) << "key pixels skipped";
        EXPECT_EQ(target.GetPixel(3, 0), static_cast<int>(platform::MakeColorRef(0, 255, 0)));
        // This source has no colour key, so its pixels replace whatever the keyed copy left.
        EXPECT_EQ(target.BltFromGeneric(&src, &all, &all), 1);
        EXPECT_EQ(target.GetPixel(0, 0), static_cast<int>(platform::MakeColorRef(255, 255, 255)));
    }
    // Alpha 255 blended into 15 bits keeps 1/32 of the old colour.
    QKGenericDibImpl withAlpha(size, PixelFormat::Rgb888);
    auto section = platform::DibSection::Create(4, 2, 24);
    std::memset(section->Bits(), 0, section->SizeBytes());
    // The alpha map needs one byte for each of the 4 * 2 pixels, and the section is handed over
    // with it.
    withAlpha.SetSection(std::move(section), std::vector<std::uint8_t>(8, 255));
    QKGenericDibImpl target(size, PixelFormat::Rgb555);
    StoreU16(target.Row(0), 0x7FFF);
    ImageRect all{0, 0, 3, 1};
    target.BltFromGeneric(&withAlpha, &all, &all);
    EXPECT_EQ(LoadU16(target.Row(0)), 0x0421); // 31 - 31 * 31 / 32 = 1 in every channel
    // 24 <- 16 widening and an unsupported pair.
    QKGenericDibImpl s16(size, PixelFormat::Rgb565), t24(size, PixelFormat::Rgb888), t8(size, PixelFormat::Indexed8);
    StoreU16(s16.Row(0), 0xFFFF);
    EXPECT_EQ(t24.BltFromGeneric(&s16, &all, &all), 1);
    // The raw bytes show that widening only shifts: 31 << 3 is 0xF8 and 63 << 2 is 0xFC. GetPixel,
    // by contrast, reported a full channel as 255 above.
    EXPECT_EQ(t24.Row(0)[0], 0xF8);
    EXPECT_EQ(t24.Row(0)[1], 0xFC);
    platform::SetMessageBoxesEnabled(false);
    platform::DebugCapture capture;
    EXPECT_EQ(t8.BltFromGeneric(&src, &all, &all), 0);
    EXPECT_TRUE(capture.Contains("Source Dib = 24 Bpp, Dest Dib = 8 Bpp."));
    ImageRect outside{10, 10, 12, 12};
    // One rectangle lies wholly outside the 4 x 2 images, so nothing is left to copy and the
    // result is 0.
    EXPECT_EQ(t24.BltFromGeneric(&src, &outside, &all), 0);
}

TEST(GenericDib, CopiesWithoutARoutineFailAndDrawNothing) {
    int size[2] = {3, 2};
    ImageRect all{0, 0, 2, 1};
    platform::SetMessageBoxesEnabled(false);
    struct Pair {
        int target, source;
    };
    // Support depends on direction and exact format: 24 from 16 works in the test above, but 24
    // from 15 does not.
    for (Pair p : {Pair{24, 15}, Pair{32, 16}, Pair{15, 32}, Pair{16, 32}, Pair{16, 8}, Pair{8, 24}}) {
        QKGenericDibImpl src(size, platform::PixelFormatFromCode(p.source)),
            dst(size, platform::PixelFormatFromCode(p.target));
        ASSERT_TRUE((src.flags & kDibHasPixels) && (dst.flags & kDibHasPixels));
        std::memset(src.bits, 0x5A, static_cast<std::size_t>(src.pitch) * src.height);
        // The snapshot covers pitch * height bytes, row padding included, so even a partial write
        // before the failure would be found.
        Bytes before(dst.bits, dst.bits + static_cast<std::size_t>(dst.pitch) * dst.height);
        platform::DebugCapture capture;
        EXPECT_EQ(dst.BltFromGeneric(&src, &all, &all), 0) << p.target << " <- " << p.source;
        EXPECT_TRUE(capture.Contains("Unsupported blt")) << p.target << " <- " << p.source;
        EXPECT_EQ(Bytes(dst.bits, dst.bits + before.size()), before) << p.target << " <- " << p.source;
    }
}

TEST(GenericDib, StretchAveragesAreas) {
    int size[2] = {4, 2};
    QKGenericDibImpl src(size, PixelFormat::Rgb888);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 2; ++y)
            src.SetPixel(x, y, platform::MakeColorRef(x < 2 ? 0 : 200, 100, x * 40));
    int half[2] = {2, 1};
    QKGenericDibImpl dst(half, PixelFormat::Rgb888);
    ImageRect s{0, 0, 3, 1}, d{0, 0, 1, 0};
    EXPECT_EQ(dst.StretchFromGeneric(&src, &s, &d), 1);
    // Each target pixel averages a 2 x 2 block. Blue is (0 + 40) / 2 = 20 here and (80 + 120) / 2
    // = 100 in the next pixel.
    EXPECT_EQ(dst.GetPixel(0, 0), static_cast<int>(platform::MakeColorRef(0, 100, 20)));
    EXPECT_EQ(dst.GetPixel(1, 0), static_cast<int>(platform::MakeColorRef(200, 100, 100)));
    // Three pixels onto two: the middle one splits its weight.
    int three[2] = {3, 1};
    QKGenericDibImpl row(three, PixelFormat::Rgb888);
    row.SetPixel(0, 0, platform::MakeColorRef(0, 0, 0));
    row.SetPixel(1, 0, platform::MakeColorRef(90, 90, 90));
    row.SetPixel(2, 0, platform::MakeColorRef(180, 180, 180));
    ImageRect s3{0, 0, 2, 0};
    EXPECT_EQ(dst.StretchFromGeneric(&row, &s3, &d), 1);
    EXPECT_EQ(platform::RedOf(static_cast<platform::ColorRef>(dst.GetPixel(0, 0))), 30); // (0 + 90 / 2) / 1.5
    QKGenericDibImpl s16(size, PixelFormat::Rgb565);
    // Stretching refuses a 16-bit source even though a plain copy from 16 to 24 bits is supported.
    EXPECT_EQ(dst.StretchFromGeneric(&s16, &s, &d), 0);
}

TEST(GenericDib, CloneFlipMirrorAndGamma) {
    auto pattern = Pattern(3, 2);
    int size[2] = {3, 2};
    QKGenericDibImpl image(size, PixelFormat::Rgb888);
    CopyPixels(*pattern, image);
    image.SetSection(platform::DibSection::Create(3, 2, 24), AlphaRamp(3, 2));
    // The section just installed does not hold the pattern, so the pixels have to be copied again
    // after SetSection.
    CopyPixels(*pattern, image);
    QKDib clone = image.Clone();
    ASSERT_TRUE(clone);
    QKGenericDibImpl* c = clone->AsGeneric();
    EXPECT_EQ(c->alphaMap, image.alphaMap);
    EXPECT_TRUE(c->alphaHitTest);
    EXPECT_EQ(c->GetPixel(0, 0), -1) << "alpha 0 is a miss for clones";
    // The second alpha value is 23, so this pixel counts as a hit and its colour must match the
    // original.
    EXPECT_EQ(c->GetPixel(1, 0), image.GetPixel(1, 0));
    int before = image.GetPixel(0, 0);
    image.FlipVertical();
    EXPECT_EQ(image.GetPixel(0, 1), before);
    // The flip took the pixel from (0, 0) to (0, 1), and mirroring a width of 3 takes it on to (2,
    // 1). A gamma of 1 must then leave it alone.
    image.MirrorHorizontal();
    EXPECT_EQ(image.GetPixel(2, 1), before);
    image.ApplyGamma(1.0f);
    EXPECT_EQ(image.GetPixel(2, 1), before);
    // With a width of 3, column 3 is the first one outside. Writing there reports false and
    // reading outside gives -1.
    EXPECT_FALSE(image.SetPixel(3, 0, 0));
    EXPECT_EQ(image.GetPixel(-1, 0), -1);
    platform::DebugCapture capture;
    image.BltRow(nullptr, 0, 0, 1);
    EXPECT_TRUE(capture.Contains("BltRow() not currently supported"));
}

TEST(GenericDib, PalettizedDataAndDrawContexts) {
    // The block is well formed, with one palette colour and two pixels of index 0, so it is turned
    // away for being palettized and not for damage.
    Bytes qk = MakeQK(2, 1, {0x7FFF}, {Bytes{0, 0}}, false);
    platform::DebugCapture capture;
    QKGenericDibImpl wrong(qk.data(), qk.size());
    EXPECT_TRUE(capture.Contains("Generic dib trying to load from palettized data."));
    EXPECT_FALSE(wrong.flags & kDibHasPixels);
    int size[2] = {4, 4};
    QKGenericDibImpl a(size, PixelFormat::Rgb888), b(size, PixelFormat::Rgb888);
    a.SetPixel(1, 1, platform::MakeColorRef(1, 2, 3));
    platform::DrawContext* dc = nullptr;
    ASSERT_TRUE(b.GetDC(&dc));
    // Drawing at (1, 1) moves the source pixel (1, 1) to (2, 2). The context draws straight into
    // b, so the result can be read before ReleaseDC.
    EXPECT_TRUE(a.BltToDC(*dc, 1, 1));
    EXPECT_EQ(b.GetPixel(2, 2), static_cast<int>(platform::MakeColorRef(1, 2, 3)));
    // Both corner pairs are inclusive: 2 x 2 source pixels are doubled onto 4 x 4, so source pixel
    // (1, 1) fills columns and rows 2 to 3.
    EXPECT_TRUE(a.StretchToDC(*dc, 0, 0, 1, 1, 0, 0, 3, 3));
    EXPECT_EQ(b.GetPixel(3, 3), static_cast<int>(platform::MakeColorRef(1, 2, 3)));
    b.ReleaseDC();
}
