/*
 * Exercises what the image kinds share through the QKDib handle: reference counting, detecting a
 * kind from its first bytes, loading files, clipping and the choice of doubled drawing, blank
 * images and ownership of the data. Most tests build a one-colour block with SolidQK and attach it
 * directly or through CreateFromData. Until SetOwnsData is called such an image works in the
 * caller's bytes, so the vector has to outlive it. The destructor of CountingImpl adds to
 * g_deleted, which shows when the last handle let go.
 */
#include "engine/image/qk_dib.h"

#include "engine/image/generic_dib.h"
#include "engine/image/palettized_dib.h"
#include "platform/debug/debug.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

int g_deleted = 0;

class CountingImpl : public QKPalettizedDibImpl {
public:
    ~CountingImpl() override { ++g_deleted; }
};

// The rows are uncoded, h copies of w equal index bytes, so every pixel is red for index 0 or
// green for index 1.
Bytes SolidQK(int w, int h, std::uint8_t index = 0) {
    return MakeQK(w, h, {0x7C00, 0x03E0}, std::vector<Bytes>(h, Bytes(w, index)), false);
}

} // namespace

TEST(QKDib, HandlesCountReferences) {
    g_deleted = 0;
    {
        // The count on the first object goes 1, 2 with b, 3 with c, 2 after b.Release() and 1 once
        // c takes another object. The inner scope ends before the last check, so that a and c have
        // both deleted their objects by then.
        QKDib a(new CountingImpl);
        EXPECT_EQ(a->refCount, 1);
        QKDib b = a;
        EXPECT_EQ(a->refCount, 2);
        b = b; // self-assignment keeps it
        EXPECT_EQ(a->refCount, 2);
        QKDib c;
        c = a;
        EXPECT_EQ(a->refCount, 3);
        b.Release();
        EXPECT_EQ(b.Get(), nullptr);
        c = QKDib(new CountingImpl); // the old one let go, the new one taken
        EXPECT_EQ(a->refCount, 1);
        EXPECT_EQ(g_deleted, 0);
    }
    EXPECT_EQ(g_deleted, 2);
}

TEST(QKDib, DetectsKindsByTheirFirstBytes) {
    struct Case {
        Bytes data;
        int kind;
    };
    for (const Case& c : std::vector<Case>{{{'B', 'M', 0}, kImageBmp},
                                           {{'Q', 'K', 0}, kImageQK},
                                           {{'I', 'I', 42}, kImageTiff},
                                           {{'M', 'M', 0}, kImageTiff},
                                           {{'C', '2', 0}, kImageC2},
                                           {{0, 0, 2}, kImageTga},
                                           {{0, 0, 10}, kImageTgaRle},
                                           {{0, 0, 3}, kImageUnknown},
                                           {{1, 0, 2}, kImageUnknown},
                                           {{0, 0}, kImageUnknown}})
        EXPECT_EQ(DetectImageKind(c.data.data(), c.data.size()), c.kind);
    // A complete 1 by 1 image with an 18-byte header and three pixel bytes. Only the type 3 in its
    // third byte keeps it from being loaded.
    Bytes tga3 = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1, 2, 3};
    EXPECT_FALSE(QKDib::CreateFromData(tga3.data(), tga3.size()));
    Bytes qk = SolidQK(2, 2);
    QKDib dib = QKDib::CreateFromData(qk.data(), qk.size());
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->AsGeneric(), nullptr);
    EXPECT_FALSE(dib->flags & kDibOwnsData);
}

TEST(QKDib, ReadWholeFilePadsAndLoadFileReports) {
    testsupport::TempDir dir;
    std::string path = dir.Write("small.bin", "abc");
    auto data = ReadWholeFile(path.c_str());
    ASSERT_TRUE(data);
    ASSERT_EQ(data->size(), 3 + kReadWholeFilePadding);
    // Reads the twentieth padding byte, so kReadWholeFilePadding may not drop below 20.
    EXPECT_EQ((*data)[3 + 19], 0);
    platform::DebugCapture capture;
    EXPECT_FALSE(QKDib::LoadFile(dir.File("missing.qk").c_str()));
    EXPECT_TRUE(capture.Contains("Failed File Open"));
    EXPECT_FALSE(QKDib::LoadFile(nullptr));
    // The padding is not data: a block that needs it is refused.
    Bytes qk = SolidQK(4, 4);
    std::string cut = dir.Write("cut.qk", std::string(qk.begin(), qk.end() - 4));
    EXPECT_FALSE(QKDib::LoadFile(cut.c_str()));
}

TEST(QKDib, BltRawClipsAndPicksDoubledMode) {
    Bytes qk = SolidQK(10, 10);
    QKPalettizedDibImpl image;
    ASSERT_TRUE(image.AttachData(qk.data(), qk.size()));
    // Counts pixels whose 16-bit word changed. The totals hold only while the surface's starting
    // fill differs from the image's colour everywhere.
    auto drawn = [](TestSurface& t, const TestSurface& before) {
        int n = 0;
        for (int y = 0; y < t.desc.height; ++y)
            for (int x = 0; x < t.desc.width; ++x)
                n += std::memcmp(t.At(x, y), const_cast<TestSurface&>(before).At(x, y), 2) != 0;
        return n;
    };
    struct Case {
        ImageRect src, dst;
        int result, pixels;
    };
    // Rectangles are inclusive, so 0 to 9 is ten pixels. Doubling is chosen when half the
    // destination size, rounded down, equals the source size, which is why 21 still doubles and
    // draws 20 by 20, while 19 / 2 = 9 does not. In the clamped case only source pixels 5 to 9
    // exist, giving 5 * 5 = 25.
    for (const Case& c : std::vector<Case>{
             {{-20, 0, -11, 9}, {0, 0, 9, 9}, 0, 0},  // wholly left of the image
             {{0, 0, 9, 9}, {0, 0, 19, 19}, 1, 400},  // 10 into 20: doubled
             {{0, 0, 9, 9}, {0, 0, 20, 20}, 1, 400},  // 21 / 2 = 10: doubled too
             {{0, 0, 9, 9}, {0, 0, 18, 18}, 1, 100},  // 19: normal
             {{0, 0, 9, 9}, {2, 3, 5, 5}, 1, 12},     // the destination limits the copy
             {{5, 5, 30, 30}, {0, 0, 39, 39}, 1, 25}, // source clamped to the image
             {{0, 0, 9, 9}, {45, 0, 54, 9}, 0, 0},    // wholly right of the target
             {{0, 0, 9, 9}, {35, 0, 44, 9}, 1, 50},   // cut at the right edge
             {{0, 0, 9, 9}, {-9, -9, 0, 0}, 1, 1},    // one corner pixel
         }) {
        TestSurface t(40, 40, 15);
        TestSurface before = t;
        EXPECT_EQ(image.BltRaw(t.desc.bits, c.src.left, c.src.top, c.src.right, c.src.bottom, c.dst.left, c.dst.top,
                               c.dst.right, c.dst.bottom, 40, 40, t.desc.pitch, 15),
                  c.result);
        EXPECT_EQ(drawn(t, before), c.pixels) << c.dst.left << "," << c.dst.right;
    }
    platform::DebugCapture capture;
    TestSurface eight(8, 8, 8);
    EXPECT_EQ(image.BltWholeToSurface(&eight.desc, 0, 0, 8, 8), 0) << "no span set draws into one byte a pixel";
}

TEST(QKDib, PalettizedIntoGenericConvertsThePalette) {
    Bytes qk = SolidQK(4, 4, 1);
    QKDib sprite = QKDib::CreateFromData(qk.data(), qk.size());
    int size[2] = {8, 8};
    QKDib target16 = QKDib::CreateBlank(size, 16), target15 = QKDib::CreateBlank(size, 15);
    ASSERT_TRUE(target16 && target15);
    // Drawing into a generic image first converts the sprite's own palette to the target's format,
    // so the sprite's pixelFormat changes as a side effect and changes back with the next target.
    EXPECT_EQ(sprite->BltToAt(target16, 2, 2), 1);
    EXPECT_EQ(sprite->pixelFormat, 16);
    // Two rows down and two 16-bit pixels in: the place the sprite's first pixel was drawn to.
    EXPECT_EQ(LoadU16(target16->bits + 2 * target16->pitch + 4), Rgb555To565(0x03E0));
    EXPECT_EQ(sprite->BltToAt(target15, 0, 0), 1);
    EXPECT_EQ(sprite->pixelFormat, 15);
    EXPECT_EQ(LoadU16(target15->bits), 0x03E0);
    QKDib target24 = QKDib::CreateBlank(size, 24);
    EXPECT_EQ(sprite->BltToAt(target24, 0, 0), 0);
}

TEST(QKDib, BlankImagesTakeTheFiveFormatCodes) {
    int size[2] = {5, 3};
    for (int code : {8, 15, 16, 24, 32}) {
        QKDib image = QKDib::CreateBlank(size, code);
        ASSERT_TRUE(image && (image->flags & kDibHasPixels)) << code;
        EXPECT_EQ(image->pixelFormat, code);
        EXPECT_EQ(platform::PixelFormatCode(image->Format()), code);
        // Rows may be padded, so the pitch is only known to be at least the bytes of five pixels.
        EXPECT_GE(image->pitch, 5 * BytesPerPixelOf(code)) << code;
    }
    // An unknown code still gives a valid handle; callers have to look at kDibHasPixels to see
    // that there is nothing to draw into.
    for (int code : {0, 12, 33, -16}) {
        platform::DebugCapture capture;
        QKDib image = QKDib::CreateBlank(size, code);
        ASSERT_TRUE(image);
        EXPECT_FALSE(image->flags & kDibHasPixels) << code;
        EXPECT_EQ(image->Format(), platform::PixelFormat::Unknown);
        EXPECT_TRUE(capture.Contains("unknown pixel format code " + std::to_string(code))) << code;
    }
}

TEST(QKDib, SetOwnsDataTakesACopy) {
    Bytes qk = SolidQK(3, 1, 1);
    QKPalettizedDibImpl image;
    ASSERT_TRUE(image.AttachData(qk.data(), qk.size()));
    image.SetOwnsData();
    EXPECT_TRUE(image.flags & kDibOwnsData);
    EXPECT_NE(image.fileData, qk.data());
    // Index 0xFF is far past the two palette entries, so an image still reading this buffer could
    // not give the green expected below.
    std::fill(qk.begin(), qk.end(), 0xFF); // the caller's buffer no longer matters
    TestSurface t(3, 1, 15);
    EXPECT_EQ(image.BltWholeToSurface(&t.desc, 0, 0, 3, 1), 1);
    EXPECT_EQ(LoadU16(t.At(2, 0)), 0x03E0);
    std::uint8_t small[8];
    EXPECT_EQ(image.SaveToMemory(small, sizeof small), -1) << "a buffer too small is never written past";
}
