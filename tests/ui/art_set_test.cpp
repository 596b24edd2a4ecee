/*
 * Builds small art set files in memory, patches bytes where a test needs damage or odd values,
 * writes them to a temporary folder and loads them through CArtset. The sprites are then checked
 * by their state, by hit tests and by the pixels they leave in a Target. The patches rely on fixed
 * offsets in the file layout and on the order of entries in SampleSet. ScreenPixelFormat() and the
 * injected read failures are shared by the whole process, so the ArtSet fixture resets both after
 * each test.
 */
#include "engine/ui/art_set.h"

#include "engine/core/rasterizer_interface.h"
#include "engine/image/generic_dib.h"
#include "engine/image/palettized_dib.h"
#include "engine/ui/art_set_writer.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/support/temp_dir.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

using platform::PixelFormat;
using testsupport::TempDir;

namespace {

// Opaque red (8-bit channels), so 0xF800 in 5-6-5 and 0x7C00 in 5-5-5.
constexpr std::uint16_t kRed565 = 0xF800;
constexpr std::uint16_t kRed555 = 0x7C00;

// w x h red, with the columns left of `holeColumns` transparent.
std::vector<std::uint8_t> RedBlock(int w, int h, int holeColumns = 0, bool withAlpha = true) {
    // The callback fills blue, green and red in that order and returns the alpha: with holeColumns
    // 4, columns 0 to 3 get 0 and the rest 255.
    auto picture = PaintPicture(w, h, withAlpha, [&](int x, int, std::uint8_t* bgr) -> std::uint8_t {
        bgr[0] = 0;
        bgr[1] = 0;
        bgr[2] = 255;
        return x < holeColumns ? 0 : 255;
    });
    return WriteQKBlock(*picture, PixelFormat::Rgb565);
}

// A left edge of -1 in the hit rectangle means the frame has none, which is why it is the default.
ArtsetFrameSpec Frame(float duration, std::vector<ArtsetImageSpec> images, ImageRect hit = {-1, 0, 0, 0},
                      bool pixelHit = false) {
    ArtsetFrameSpec f;
    f.duration = duration;
    f.images = std::move(images);
    f.hit = hit;
    f.pixelHitTest = pixelHit;
    return f;
}

ArtsetImageSpec Image(int block, int x, int y) {
    ArtsetImageSpec i;
    i.block = block;
    i.x = x;
    i.y = y;
    return i;
}

// Entries: "Button" (3 frames of 100, 50 and 200 ms, hit rectangle 0,0,19,9, an 8x6 image at
// 2,3), "Pixels" (pixel-tested, no rectangle, an 8x6 image whose left 4 columns are holes),
// "Pair" (two images), "Empty" (no frames).
std::vector<std::uint8_t> SampleSet() {
    // Tests patch these entries by position, so the order of the AddEntry calls is fixed: 0 is
    // Button, 1 Pixels, 2 Pair, 3 Empty.
    ArtsetWriter w;
    int red = w.AddBlock(RedBlock(8, 6));
    int holes = w.AddBlock(RedBlock(8, 6, 4));
    ImageRect rect{0, 0, 19, 9};
    w.AddEntry({"Button",
                {Frame(100, {Image(red, 2, 3)}, rect), Frame(50, {Image(red, 2, 3)}, rect),
                 Frame(200, {Image(red, 2, 3)}, rect)}});
    w.AddEntry({"Pixels", {Frame(100, {Image(holes, 0, 0)}, {-1, 0, 0, 0}, true)}});
    w.AddEntry({"Pair", {Frame(100, {Image(red, 0, 0), Image(holes, 10, 0)}, {0, 0, 4, 4})}});
    w.AddEntry({"Empty", {}});
    std::vector<std::uint8_t> bytes;
    // EXPECT rather than ASSERT, because an ASSERT macro returns without a value and so needs a
    // void function.
    EXPECT_TRUE(w.Build(bytes));
    return bytes;
}

// Copies the bytes instead of casting the pointer, since a field need not be aligned. The caller
// keeps at + 4 within the vector; nothing is checked here.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}
// The table of entry offsets starts at byte 88 with 4 bytes for each entry, so entry 2 is looked
// up at 96. Offsets count from the start of the file.
std::uint32_t EntryAt(const std::vector<std::uint8_t>& b, int i) {
    return U32At(b, 88 + 4 * i);
}
// An entry holds its frame count at 64 and its frame offsets from 68, so frame 2 is looked up at
// entry + 76.
std::uint32_t FrameAt(const std::vector<std::uint8_t>& b, int entry, int frame) {
    return U32At(b, EntryAt(b, entry) + 68 + 4 * frame);
}
// A frame starts with its hit rectangle, then has the duration at 16, the image count at 20, the
// pixel test flag at 24 and the image offsets from 28. An image starts with its source rectangle
// and has its data offset at 24.
std::uint32_t ImageAt(const std::vector<std::uint8_t>& b, int entry, int frame, int image) {
    return U32At(b, FrameAt(b, entry, frame) + 28 + 4 * image);
}

// A zeroed surface in memory that a sprite can draw into. desc points into pixels, so the vector
// must not be resized, nor a Target copied, while desc is in use.
struct Target {
    explicit Target(int format, int w = 64, int h = 48) {
        // format counts bits (15, 16, 24 or 32) and goes into desc unchanged, while bpp counts
        // bytes and gives a pitch without padding.
        int bpp = BytesPerPixelOf(format);
        pixels.assign(static_cast<std::size_t>(w) * h * bpp, 0);
        desc = SurfaceDesc{pixels.data(), w, h, w * bpp, format};
    }
    std::uint32_t At(int x, int y) const {
        int bpp = BytesPerPixelOf(desc.bitsPerPixel);
        // Starts at 0 because only bpp bytes are copied: a 3-byte pixel leaves the top byte clear.
        std::uint32_t v = 0;
        std::memcpy(&v, pixels.data() + static_cast<std::size_t>(y) * desc.pitch + x * bpp, bpp);
        return v;
    }
    // The box around every non-zero pixel: left, top, right, bottom inclusive; left -1 if none.
    ImageRect Drawn() const {
        // A pixel drawn in pure black equals the cleared background and does not count.
        ImageRect r{-1, -1, -1, -1};
        for (int y = 0; y < desc.height; ++y)
            for (int x = 0; x < desc.width; ++x)
                if (At(x, y)) {
                    // The first pixel found sets all four edges; a minimum taken against the
                    // starting -1 would keep left and top at -1.
                    if (r.left < 0)
                        r = {x, y, x, y};
                    r.left = std::min(r.left, x);
                    r.right = std::max(r.right, x);
                    r.top = std::min(r.top, y);
                    r.bottom = std::max(r.bottom, y);
                }
        return r;
    }
    std::vector<std::uint8_t> pixels;
    SurfaceDesc desc;
};

bool SameRect(const ImageRect& a, const ImageRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Gives each test its own folder and a known screen format, 5-6-5, to start from.
class ArtSet : public ::testing::Test {
protected:
    void SetUp() override { ScreenPixelFormat() = PixelFormat::Rgb565; }
    void TearDown() override {
        ScreenPixelFormat() = saved;
        // Disarms failures a test ordered but did not use up, or the next test's reads would fail.
        platform::FailFileReaderReads(0);
    }
    std::string Write(const std::vector<std::uint8_t>& bytes, const std::string& name = "set.bin") {
        std::string path = dir.File(name);
        EXPECT_TRUE(platform::WriteFileAtomic(path, bytes.data(), bytes.size()));
        return path;
    }
    TempDir dir;
    // Read when the fixture is constructed, which comes before SetUp changes the format.
    PixelFormat saved = ScreenPixelFormat();
};

TEST_F(ArtSet, ChunkedLoadingReadsWholeChunksAndOneClosingStep) {
    struct Case {
        std::size_t size;
        int reads;
    } cases[] = {{0x80000, 1}, {0x80001, 2}, {0x100000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<std::uint8_t> bytes = SampleSet();
        // The zero padding lies behind everything the offsets point to, so the set stays valid at
        // the larger size.
        bytes.resize(c.size, 0);
        std::string path = Write(bytes);
        CArtset set;
        // Progress is -2 before a file is opened, 100 once it is open, does not rise during the
        // load and is -1 when the load is over.
        EXPECT_EQ(set.GetProgress(), -2);
        ASSERT_TRUE(set.Open(path.c_str()));
        EXPECT_EQ(set.GetProgress(), 100);
        int steps = 0;
        int last = 100;
        while (set.GetProgress() != -1) {
            ASSERT_TRUE(set.ReadChunk(0));
            ++steps;
            if (set.GetProgress() != -1) {
                EXPECT_GE(set.GetProgress(), 0);
                EXPECT_LE(set.GetProgress(), last);
                last = set.GetProgress();
            }
        }
        // The last read does not end the load; one further call does. For 0x80001 bytes that makes
        // 2 reads and 3 steps.
        EXPECT_EQ(steps, c.reads + 1);
        EXPECT_EQ(set.GetSize(), c.size);
        EXPECT_EQ(std::memcmp(set.GetData(), bytes.data(), bytes.size()), 0);
        EXPECT_NE(set.CreateSprite("Button"), nullptr);
    }
}

TEST_F(ArtSet, FailedReadsFailTheLoad) {
    std::string path = Write(SampleSet());
    {
        // Missing: both lines, then an empty art set.
        platform::DebugCapture capture;
        CArtset set;
        EXPECT_FALSE(set.Load(nullptr));
        EXPECT_FALSE(set.Load(dir.File("missing.bin").c_str()));
        EXPECT_TRUE(capture.Contains("Error Loading Artset: " + dir.File("missing.bin")));
        EXPECT_TRUE(capture.Contains("CurrentWorkingDirectory: "));
        EXPECT_EQ(set.CreateSprite("Button"), nullptr);
        EXPECT_EQ(set.CreateRandomSprite(), nullptr);
    }
    {
        // One failure is retried.
        platform::FailFileReaderReads(1);
        CArtset set;
        EXPECT_TRUE(set.Load(path.c_str()));
        EXPECT_NE(set.CreateSprite("Button"), nullptr);
    }
    {
        // A second failure abandons the load instead of keeping half-read bytes.
        platform::FailFileReaderReads(2);
        platform::DebugCapture capture;
        CArtset set;
        EXPECT_FALSE(set.Load(path.c_str()));
        EXPECT_TRUE(capture.Contains("Error Reading Artset"));
        EXPECT_EQ(set.GetData(), nullptr);
        // -1 follows an abandoned load as well as a finished one, so GetData() is what tells them
        // apart.
        EXPECT_EQ(set.GetProgress(), -1);
        EXPECT_EQ(set.CreateSprite("Button"), nullptr);
    }
    {
        // Closed half way: what was read is not taken for the file.
        std::vector<std::uint8_t> big = SampleSet();
        // One byte over a chunk, so that a single ReadChunk leaves part of the file unread.
        big.resize(0x80001, 0);
        CArtset set;
        ASSERT_TRUE(set.Open(Write(big, "big.bin").c_str()));
        ASSERT_TRUE(set.ReadChunk(0));
        set.Close();
        EXPECT_FALSE(set.ReadChunk(0));
        EXPECT_EQ(set.GetProgress(), -1);
        EXPECT_EQ(set.GetData(), nullptr);
    }
}

TEST_F(ArtSet, EntriesMatchByNameInAnyCase) {
    std::string path = Write(SampleSet());
    CArtset set;
    ASSERT_TRUE(set.Load(path.c_str()));
    CArtsetSprite* a = set.CreateSprite("bUTTON");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetName(), "Button");
    EXPECT_EQ(a->GetFrameCount(), 3);
    EXPECT_NE(set.CreateSprite("Button"), a); // every call makes its own sprite
    {
        platform::DebugCapture capture;
        // A prefix is no match, and a name that is null or not found is an ordinary case that
        // writes no debug line.
        EXPECT_EQ(set.CreateSprite("Butto"), nullptr);
        EXPECT_EQ(set.CreateSprite(nullptr), nullptr);
        EXPECT_EQ(capture.Text(), "");
    }
    EXPECT_EQ(set.GetSprites().size(), 2u);

    // An entry without frames has a sprite that draws nothing.
    CArtsetSprite* empty = set.CreateSprite("empty");
    ASSERT_NE(empty, nullptr);
    Target t(16);
    EXPECT_FALSE(empty->Draw(&t.desc, 0, 0, false));
    EXPECT_FALSE(empty->HitTest(0, 0));
    EXPECT_EQ(empty->GetWidth(), 0);
    // With no frames there is nothing to wrap or clamp to, so both calls must leave the frame at
    // 0.
    empty->Advance(1000);
    empty->SetFrame(2);
    EXPECT_EQ(empty->GetFrame(), 0);
}

TEST_F(ArtSet, RandomPicksAlternateOnTwoEntries) {
    ArtsetWriter w;
    int red = w.AddBlock(RedBlock(4, 4));
    w.AddEntry({"A", {Frame(100, {Image(red, 0, 0)})}});
    w.AddEntry({"B", {Frame(100, {Image(red, 0, 0)})}});
    std::vector<std::uint8_t> two;
    ASSERT_TRUE(w.Build(two));
    CArtset set;
    ASSERT_TRUE(set.Load(Write(two).c_str()));
    std::string previous = set.CreateRandomSprite()->GetName();
    // A pick differs from the one before it, and with two entries that leaves just the other one.
    for (int i = 0; i < 8; ++i) {
        std::string name = set.CreateRandomSprite()->GetName();
        EXPECT_NE(name, previous);
        previous = name;
    }

    // With a single entry there is no other to turn to, so the same one has to come back.
    ArtsetWriter one;
    one.AddBlock(RedBlock(4, 4));
    one.AddEntry({"Only", {Frame(100, {Image(0, 0, 0)})}});
    std::vector<std::uint8_t> single;
    ASSERT_TRUE(one.Build(single));
    CArtset other;
    ASSERT_TRUE(other.Load(Write(single, "one.bin").c_str()));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(other.CreateRandomSprite()->GetName(), "Only");
}

TEST_F(ArtSet, FramesWrapWithLoopAndClampWithout) {
    CArtset set;
    ASSERT_TRUE(set.Load(Write(SampleSet()).c_str()));
    CArtsetSprite* s = set.CreateSprite("Button");
    ASSERT_NE(s, nullptr);
    // Past the end, looping goes to frame 0 rather than to the index modulo the count: 100 gives
    // 0, though 100 % 3 is 1. Below 0 it goes to the last frame, so -1 gives 2. Without loop the
    // index is clamped to 0 to 2.
    struct Case {
        bool loop;
        int index;
        int frame;
    } cases[] = {
        {true, 3, 0}, {false, 3, 2}, {true, -1, 2}, {false, -1, 0}, {true, 1, 1}, {true, 100, 0}, {false, -50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.loop << " " << c.index);
        s->loop = c.loop;
        s->SetFrame(c.index);
        EXPECT_EQ(s->GetFrame(), c.frame);
    }
    s->loop = 1;
    s->SetFrame(2);
    s->NextFrame();
    EXPECT_EQ(s->GetFrame(), 0);
    s->PreviousFrame();
    EXPECT_EQ(s->GetFrame(), 2);
}

TEST_F(ArtSet, AdvanceWalksDurationsAndMoves) {
    CArtset set;
    ASSERT_TRUE(set.Load(Write(SampleSet()).c_str()));
    CArtsetSprite* s = set.CreateSprite("Button"); // 100, 50, 200 ms
    ASSERT_NE(s, nullptr);
    s->Advance(100);
    EXPECT_EQ(s->GetFrame(), 0); // exactly the duration stays
    // The time is now 100.5, more than frame 0's 100, so frame 1 starts with 0.5 left over.
    s->Advance(0.5f);
    EXPECT_EQ(s->GetFrame(), 1);
    s->Advance(300); // 300.5: past frame 1 (50) and frame 2 (200), 50.5 into frame 0
    EXPECT_EQ(s->GetFrame(), 0);
    EXPECT_NEAR(s->time, 50.5f, 1e-3);
    s->Advance(-51); // below 0: the current frame's duration is added, then one frame back
    EXPECT_EQ(s->GetFrame(), 2);
    // 50.5 - 51 is -0.5, and the 100 of frame 0, the frame being left, makes 99.5; frame 2's own
    // 200 is not used.
    EXPECT_NEAR(s->time, 99.5f, 1e-3);

    // A long step goes round the whole cycle (350 ms) as often as it fits.
    s->SetFrame(0);
    s->time = 0;
    // 1000 full cycles leave 120 ms: 100 used up by frame 0, then 20 into frame 1.
    s->Advance(350.0f * 1000 + 120);
    EXPECT_EQ(s->GetFrame(), 1);
    EXPECT_NEAR(s->time, 20.0f, 1e-2);

    // Without loop it reaches the last frame and stays, whatever the step.
    s->loop = 0;
    s->SetFrame(0);
    s->time = 0;
    s->Advance(1e9f);
    EXPECT_EQ(s->GetFrame(), 2);
    // The rest of the huge step does not pile up: the time ends within the last frame's 200 ms.
    EXPECT_GT(s->time, 0);
    EXPECT_LE(s->time, 200);

    // A button (speed 0) never changes frame; motion still runs.
    s->speed = 0;
    s->SetFrame(1);
    s->SetVelocity(0.5f, -1);
    s->SetAcceleration(0.01f, 0);
    s->Advance(1000);
    EXPECT_EQ(s->GetFrame(), 1);
    // The position moves by the old velocity before the acceleration is added: 0.5 * 1000 is 500,
    // and vx then becomes 0.5 + 0.01 * 1000 = 10.5. The other order would give 10500.
    EXPECT_FLOAT_EQ(s->x, 500);
    EXPECT_FLOAT_EQ(s->y, -1000);
    EXPECT_FLOAT_EQ(s->vx, 10.5f);

    // Switched off: nothing at all.
    s->animate = 0;
    s->Advance(1000);
    EXPECT_FLOAT_EQ(s->x, 500);
}

TEST_F(ArtSet, FramesWithoutPositiveDurationMoveOneFramePerCall) {
    std::vector<std::uint8_t> bytes = SampleSet();
    // A NaN duration is never passed forwards; going back, it counts as no duration.
    struct Case {
        float d;
        int forward1, forward2;
        // For 0 and -5 the sprite goes 0, 1, 2 and back to 1. With NaN the two forward steps add
        // 2e6 without leaving frame 0, so it takes -3e6 to get below 0, and one frame back from 0
        // wraps to 2.
        float back;
        int backFrame;
    } cases[] = {{0, 1, 2, -1e6f, 1}, {-5, 1, 2, -1e6f, 1}, {std::nanf(""), 0, 0, -3e6f, 2}};
    for (const Case& c : cases) {
        const float d = c.d;
        SCOPED_TRACE(d);
        // Each case overwrites all three frames, so the same bytes can be used again without a
        // fresh SampleSet.
        for (int f = 0; f < 3; ++f) {
            std::uint32_t bits;
            std::memcpy(&bits, &d, 4);
            PutU32(bytes, FrameAt(bytes, 0, f) + 16, bits);
        }
        CArtset set;
        ASSERT_TRUE(set.Load(Write(bytes).c_str()));
        CArtsetSprite* s = set.CreateSprite("Button");
        ASSERT_NE(s, nullptr);
        s->Advance(1e6f);
        EXPECT_EQ(s->GetFrame(), c.forward1);
        s->Advance(1e6f);
        EXPECT_EQ(s->GetFrame(), c.forward2);
        s->Advance(c.back);
        EXPECT_EQ(s->GetFrame(), c.backFrame);
    }
}

TEST_F(ArtSet, HitRectangleEdgesAreInclusive) {
    CArtset set;
    ASSERT_TRUE(set.Load(Write(SampleSet()).c_str()));
    CArtsetSprite* s = set.CreateSprite("Button"); // 0,0,19,9
    ASSERT_NE(s, nullptr);
    s->SetPosition(10.9f, -3.7f); // truncated: 10, -3
    // The rectangle 0,0,19,9 moves to 10,-3,29,6. The point 10,-4 misses because -3.7 is cut
    // towards zero; rounding down would have made it a hit.
    struct Case {
        int x, y;
        bool hit;
    } cases[] = {
        {10, -3, true}, {29, 6, true}, {30, 6, false}, {29, 7, false}, {9, 0, false}, {10, -4, false}, {20, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(s->HitTest(c.x, c.y), c.hit);
    }
    ImageRect r;
    ASSERT_TRUE(s->GetHitRect(&r));
    EXPECT_TRUE(SameRect(r, {10, -3, 29, 6}));

    // A frame without a rectangle has no hits and no hit rectangle.
    std::vector<std::uint8_t> bytes = SampleSet();
    // Overwrites just the left edge with -1; the other three keep their values, so left alone
    // decides.
    PutU32(bytes, FrameAt(bytes, 0, 0), 0xFFFFFFFFu);
    CArtset none;
    ASSERT_TRUE(none.Load(Write(bytes, "none.bin").c_str()));
    CArtsetSprite* n = none.CreateSprite("Button");
    EXPECT_FALSE(n->HitTest(0, 0));
    EXPECT_FALSE(n->GetHitRect(&r));
}

TEST_F(ArtSet, PixelHitTestsUseTheImagesAndIgnoreTheRectangle) {
    std::vector<std::uint8_t> bytes = SampleSet();
    // "Pair" gets the pixel test too: its rectangle 0,0,4,4 no longer counts.
    PutU32(bytes, FrameAt(bytes, 2, 0) + 24, 1);
    CArtset set;
    ASSERT_TRUE(set.Load(Write(bytes).c_str()));
    CArtsetSprite* p = set.CreateSprite("Pixels"); // 8x6, columns 0-3 holes, left -1
    ASSERT_NE(p, nullptr);
    // Unlike the rectangle test, which truncates, the pixel test takes 5.5 as 6. The image then
    // covers x 6 to 13 and y 2 to 7, and its solid columns 4 to 7 are x 10 to 13.
    p->SetPosition(5.5f, 2);
    struct Case {
        int x, y;
        bool hit;
    } cases[] = {{10, 2, true}, {13, 7, true}, {9, 2, false}, {14, 2, false}, {10, 8, false}, {10, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(p->HitTest(c.x, c.y), c.hit);
    }
    ImageRect r;
    EXPECT_FALSE(p->GetHitRect(&r));

    // 7,5 is the first image's last pixel and lies outside the rectangle 0,0,4,4, so the hit must
    // come from the image. In the second image, 12 is column 2, a hole, and 14 is column 4, solid.
    CArtsetSprite* pair = set.CreateSprite("Pair"); // red 8x6 at 0,0 and the holed one at 10,0
    ASSERT_NE(pair, nullptr);
    EXPECT_TRUE(pair->HitTest(7, 5));   // first image
    EXPECT_FALSE(pair->HitTest(12, 0)); // second image's hole, inside neither otherwise
    EXPECT_TRUE(pair->HitTest(14, 0));  // second image
    EXPECT_FALSE(pair->HitTest(9, 0));  // between them, though inside the old rectangle's reach
}

TEST_F(ArtSet, SizesHotSpotsAndBounds) {
    CArtset set;
    ASSERT_TRUE(set.Load(Write(SampleSet()).c_str()));
    CArtsetSprite* b = set.CreateSprite("Button");
    CArtsetSprite* pair = set.CreateSprite("Pair");
    EXPECT_EQ(b->GetWidth(), 8);
    EXPECT_EQ(b->GetHeight(), 6);
    EXPECT_EQ(b->GetHotSpotX(), 2);
    EXPECT_EQ(b->GetHotSpotY(), 3);
    // Truncated to -1,10, then moved by the image's 2,3 to 1,13. Right and bottom are left + 8 and
    // top + 6, one past the last pixel, unlike the inclusive hit rectangle.
    b->SetPosition(-1.5f, 10.2f);
    ImageRect r;
    EXPECT_TRUE(SameRect(*b->GetBounds(&r), {1, 13, 9, 19}));
    // Two images: no hot spot, the first image's size.
    EXPECT_EQ(pair->GetHotSpotX(), 0);
    EXPECT_EQ(pair->GetHotSpotY(), 0);
    EXPECT_EQ(pair->GetWidth(), 8);
}

TEST_F(ArtSet, DrawsEveryImageIntoEachFormat) {
    CArtset set;
    ASSERT_TRUE(set.Load(Write(SampleSet()).c_str()));
    CArtsetSprite* pair = set.CreateSprite("Pair");
    ASSERT_NE(pair, nullptr);
    pair->SetPosition(3.8f, 1);
    struct Case {
        PixelFormat screen;
        int target;
        std::uint32_t red;
    } cases[] = {
        {PixelFormat::Rgb565, 16, kRed565},
        {PixelFormat::Rgb555, 15, kRed555},
        {PixelFormat::Rgb888, 24, 0xF80000}, // 5-bit channels widened by shifting
        {PixelFormat::Xrgb8888, 32, 0xF80000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // The set is not reloaded between formats, so the draw itself has to bring the palette to
        // the new one.
        ScreenPixelFormat() = c.screen;
        Target t(c.target);
        ASSERT_TRUE(pair->Draw(&t.desc, 2, 4, false));
        // First image at 3+2 = 5, 1+4 = 5, 8x6; the second at 15 with its left half holes.
        EXPECT_EQ(t.At(5, 5) & 0xFFFFFF, c.red);
        EXPECT_EQ(t.At(12, 10) & 0xFFFFFF, c.red);
        // 13 is in the gap after the first image's last column, 12; 18 is the second image's last
        // hole, 15 + 3.
        EXPECT_EQ(t.At(13, 5), 0u);
        EXPECT_EQ(t.At(18, 5), 0u);
        EXPECT_EQ(t.At(19, 5) & 0xFFFFFF, c.red);
        EXPECT_TRUE(SameRect(t.Drawn(), {5, 5, 22, 10}));
    }
}

TEST_F(ArtSet, DoubledDrawsTwiceTheSizeFromTheSameCorner) {
    CArtset set;
    ASSERT_TRUE(set.Load(Write(SampleSet()).c_str()));
    CArtsetSprite* b = set.CreateSprite("Button"); // 8x6 at 2,3
    Target t(16);
    ASSERT_TRUE(b->Draw(&t.desc, 1, 1, true));
    // The corner is 1 + 2, 1 + 3: the image's offset is not doubled, just its size, to 16x12,
    // which ends at 18,15.
    EXPECT_TRUE(SameRect(t.Drawn(), {3, 4, 18, 15}));
    EXPECT_EQ(t.At(18, 15), kRed565);

    // Clipped by the target's edge in whole pairs, and by the sprite's clip rectangle.
    Target edge(16, 10, 10);
    // The corner falls at -1,-1. Row 0 is cut off before doubling, and rows 1 to 5 fill the
    // target's 0 to 9 exactly.
    b->SetPosition(-3, -4);
    ASSERT_TRUE(b->Draw(&edge.desc, 0, 0, true));
    ImageRect drawn = edge.Drawn();
    EXPECT_TRUE(SameRect(drawn, {0, 0, 9, 9}))
        << drawn.left << "," << drawn.top << "," << drawn.right << "," << drawn.bottom;
    Target clipped(16);
    b->SetPosition(0, 0);
    // The clip's edges are inclusive: of the image's columns 2 to 9 it leaves 4, 5 and 6.
    b->SetClip({4, 0, 6, 1000});
    ASSERT_TRUE(b->Draw(&clipped.desc, 0, 0, false));
    EXPECT_TRUE(SameRect(clipped.Drawn(), {4, 3, 6, 8}));
    // Two columns of overlap draw both; one column of overlap counts as empty.
    b->SetClip({8, 0, 10, 1000});
    Target thin(16);
    ASSERT_TRUE(b->Draw(&thin.desc, 0, 0, false));
    EXPECT_TRUE(SameRect(thin.Drawn(), {8, 3, 9, 8}));
    b->SetClip({9, 0, 10, 1000});
    Target none(16);
    // Draw still returns true when clipping leaves nothing, but false for a hidden sprite, as
    // below.
    EXPECT_TRUE(b->Draw(&none.desc, 0, 0, false));
    EXPECT_EQ(none.Drawn().left, -1);

    b->visible = 0;
    EXPECT_FALSE(b->Draw(&t.desc, 0, 0, false));
}

// Opaque rows take a quicker doubled path; the pixels must be what the image's own doubled draw
// gives, for opaque, holed, blended and shadowed rows alike, partly off the target's edges.
TEST_F(ArtSet, DoubledDrawMatchesTheImagesOwnDoubledDraw) {
    auto picture = PaintPicture(13, 9, true, [](int x, int y, std::uint8_t* bgr) -> std::uint8_t {
        bgr[0] = static_cast<std::uint8_t>(x * 19);
        bgr[1] = static_cast<std::uint8_t>(y * 27);
        bgr[2] = static_cast<std::uint8_t>(200 - x * 9);
        if (y == 2 && x < 3)
            return 0; // a hole
        if (y == 5 && x > 8)
            return 128; // a blended edge
        if (y == 7) {
            bgr[0] = bgr[1] = bgr[2] = 0;
            return x < 6 ? 96 : 255; // a shadow, then opaque black
        }
        return 255;
    });
    std::vector<std::uint8_t> block = WriteQKBlock(*picture);
    ArtsetWriter w;
    w.AddBlock(block);
    w.AddEntry({"Mixed", {Frame(100, {Image(0, 0, 0)})}});
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(w.Build(bytes));
    CArtset set;
    ASSERT_TRUE(set.Load(Write(bytes).c_str()));
    CArtsetSprite* s = set.CreateSprite("Mixed");
    ASSERT_NE(s, nullptr);
    struct Case {
        PixelFormat screen;
        int target;
    } formats[] = {
        {PixelFormat::Rgb565, 16}, {PixelFormat::Rgb555, 15}, {PixelFormat::Rgb888, 24}, {PixelFormat::Xrgb8888, 32}};
    // The image doubles to 26x18 on a 30x21 target: at 0 it fits whole, at 5 it loses a column on
    // the right, at -3 it is cut at the left and top, and at 20 on the right and bottom.
    for (const Case& c : formats)
        for (int at : {0, 5, -3, 20}) {
            SCOPED_TRACE(testing::Message() << c.target << " at " << at);
            ScreenPixelFormat() = c.screen;
            Target mine(c.target, 30, 21), theirs(c.target, 30, 21);
            // Both targets start from the same uneven pattern, so blending has a background to
            // work on and a pixel written outside the expected area shows up.
            for (std::size_t i = 0; i < mine.pixels.size(); ++i)
                mine.pixels[i] = theirs.pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
            ASSERT_TRUE(s->Draw(&mine.desc, at, at / 2, true));
            QKPalettizedDibImpl image;
            ASSERT_TRUE(image.AttachData(block.data(), block.size()));
            image.SetPixelFormat(c.target);
            // The art set's doubled rectangle: source clipped to the screen, then twice its size.
            int left = std::max(at, 0), top = std::max(at / 2, 0);
            // For at = -3, at / 2 is -1, left and top are 0, right is 9 and bottom 7. Source
            // columns 3 to 12 and rows 1 to 8 then go to 0 to 19 and 0 to 15, exactly twice as
            // large.
            int right = at + 12, bottom = at / 2 + 8;
            image.BltToSurface(&theirs.desc, left - at, top - at / 2, 12, 8, left, top, 2 * right - left + 1,
                               2 * bottom - top + 1);
            EXPECT_EQ(mine.pixels, theirs.pixels);
        }
}

TEST_F(ArtSet, OnePixelImagesAreNotDrawn) {
    std::vector<std::uint8_t> bytes = SampleSet();
    const std::uint32_t image = ImageAt(bytes, 0, 0, 0);
    struct Case {
        // Edges are inclusive, so 3,0,3,5 is one column and 0,2,7,2 one row, neither of them
        // drawn, while 3,2,4,3 is 2x2 and drawn. The last rectangle reaches outside the 8x6 image
        // on all sides.
        ImageRect source;
        bool drawn;
    } cases[] = {{{3, 0, 3, 5}, false}, {{0, 2, 7, 2}, false}, {{3, 2, 4, 3}, true}, {{-5, -5, 20, 20}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source.left << "," << c.source.top);
        PutU32(bytes, image, c.source.left);
        PutU32(bytes, image + 4, c.source.top);
        PutU32(bytes, image + 8, c.source.right);
        PutU32(bytes, image + 12, c.source.bottom);
        CArtset set;
        ASSERT_TRUE(set.Load(Write(bytes).c_str()));
        CArtsetSprite* s = set.CreateSprite("Button");
        ASSERT_NE(s, nullptr);
        Target t(16);
        EXPECT_TRUE(s->Draw(&t.desc, 0, 0, false));
        EXPECT_EQ(t.Drawn().left != -1, c.drawn);
        if (c.drawn) { // only the image's own pixels, whatever the rectangle
            // A partial source keeps its place in the image: column 3 and row 2 land at 2 + 3, 3 +
            // 2, which is 5,5.
            ImageRect expected = c.source.left < 0 ? ImageRect{2, 3, 9, 8} : ImageRect{5, 5, 6, 6};
            EXPECT_TRUE(SameRect(t.Drawn(), expected));
        }
    }

    // The writer refuses such images and durations that are not above 0.
    ArtsetWriter w;
    int red = w.AddBlock(RedBlock(8, 6));
    ArtsetImageSpec thin = Image(red, 0, 0);
    thin.wholeBlock = false;
    thin.source = {2, 0, 2, 5};
    w.AddEntry({"Thin", {Frame(100, {thin})}});
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(w.Build(out));
    ArtsetWriter z;
    z.AddBlock(RedBlock(8, 6));
    z.AddEntry({"Zero", {Frame(0, {Image(0, 0, 0)})}});
    EXPECT_FALSE(z.Build(out));
    // A picture one pixel wide already gives an empty block, before a set is built from it.
    EXPECT_TRUE(WriteQKBlock(*PaintPicture(1, 6, false, [](int, int, std::uint8_t*) { return 255; })).empty());
}

// Reads, maps, and both reload once per switch of the screen format.
TEST_F(ArtSet, ReloadsOncePerFormatSwitchAndDrawsFromFreshData) {
    std::vector<std::uint8_t> bytes = SampleSet();
    std::string path = Write(bytes);
    for (bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "mapped" : "read");
        ScreenPixelFormat() = PixelFormat::Rgb565;
        CArtset set;
        ASSERT_TRUE(mapped ? set.MapFile(path.c_str()) : set.Load(path.c_str()));
        EXPECT_EQ(set.IsMapped(), mapped);
        CArtsetSprite* s = set.CreateSprite("Button");
        ASSERT_NE(s, nullptr);
        s->SetFrame(2);
        struct Step {
            PixelFormat screen;
            // Running total since the load. The first step keeps the format the set was loaded in,
            // so it stays 0; each change adds one, even a change back to an earlier format.
            int reloads;
            int target;
            std::uint32_t red;
        } steps[] = {
            {PixelFormat::Rgb565, 0, 16, kRed565}, {PixelFormat::Rgb555, 1, 15, kRed555},
            {PixelFormat::Rgb555, 1, 15, kRed555}, {PixelFormat::Rgb565, 2, 16, kRed565},
            {PixelFormat::Rgb555, 3, 15, kRed555},
        };
        for (const Step& step : steps) {
            ScreenPixelFormat() = step.screen;
            // The second call finds the format unchanged and must not count.
            set.Reload();
            set.Reload();
            EXPECT_EQ(set.GetReloadCount(), step.reloads);
            EXPECT_EQ(set.GetPixelFormatAtLoad(), platform::PixelFormatCode(step.screen));
            EXPECT_TRUE(s->IsValid());
            EXPECT_EQ(s->GetFrame(), 2); // the frame follows the new data
            Target t(step.target);
            ASSERT_TRUE(s->Draw(&t.desc, 0, 0, false));
            EXPECT_EQ(t.At(2, 3), step.red);
        }
        // Palette conversions stay in the process.
        EXPECT_EQ(*platform::ReadWholeFile(path), bytes);
    }
}

TEST_F(ArtSet, FailedReloadReadKeepsTheOldData) {
    CArtset set;
    ASSERT_TRUE(set.Load(Write(SampleSet()).c_str()));
    CArtsetSprite* s = set.CreateSprite("Button");
    const std::uint8_t* before = set.GetData();
    // One failure is enough here, while Load in an earlier test got over one by trying again.
    platform::FailFileReaderReads(1);
    ScreenPixelFormat() = PixelFormat::Rgb555;
    {
        platform::DebugCapture capture;
        set.Reload();
        EXPECT_TRUE(capture.Contains("the old data stays"));
    }
    EXPECT_EQ(set.GetData(), before);
    ASSERT_TRUE(s->IsValid());
    Target t(15);
    ASSERT_TRUE(s->Draw(&t.desc, 0, 0, false));
    EXPECT_EQ(t.At(2, 3), kRed555); // the kept palette converts on its next draw

    // A file gone at reload time also keeps what was read.
    std::filesystem::remove(dir.File("set.bin"));
    ScreenPixelFormat() = PixelFormat::Rgb565;
    set.Reload();
    EXPECT_EQ(set.GetData(), before);
    EXPECT_TRUE(s->HitTest(0, 0));
}

TEST_F(ArtSet, FailedRemapLeavesSpritesDrawingNothing) {
    std::vector<std::uint8_t> bytes = SampleSet();
    std::string path = Write(bytes);
    CArtset set;
    ASSERT_TRUE(set.MapFile(path.c_str()));
    CArtsetSprite* s = set.CreateSprite("Button");
    ASSERT_NE(s, nullptr);
    // A set that was read keeps its old bytes when the file is gone, but a mapped set ends up with
    // no data at all.
    std::filesystem::remove(path);
    ScreenPixelFormat() = PixelFormat::Rgb555;
    set.Reload();
    EXPECT_EQ(set.GetData(), nullptr);
    EXPECT_FALSE(s->IsValid());
    Target t(15);
    EXPECT_FALSE(s->Draw(&t.desc, 0, 0, false));
    EXPECT_FALSE(s->HitTest(1, 1));
    EXPECT_EQ(s->GetWidth(), 0);
    ImageRect r;
    EXPECT_FALSE(s->GetHitRect(&r));
    // The sprite is still there without its data, so these calls must do without any frame to look
    // at.
    s->Advance(500);
    s->SetFrame(1);
    EXPECT_EQ(set.CreateSprite("Button"), nullptr);
    EXPECT_EQ(t.Drawn().left, -1);

    // Mapped again once the file is back: the sprites draw again. A file that changed shape
    // is checked anew, and an entry that no longer holds stays dark.
    Write(bytes);
    // Reload acts once per format switch, so the format changes again to make it map the file
    // anew.
    ScreenPixelFormat() = PixelFormat::Rgb565;
    set.Reload();
    ASSERT_TRUE(s->IsValid());
    Target again(16);
    EXPECT_TRUE(s->Draw(&again.desc, 0, 0, false));
    EXPECT_EQ(again.At(2, 3), kRed565);

    PutU32(bytes, EntryAt(bytes, 0) + 64, 1000000); // the frame count runs off the file
    Write(bytes);
    ScreenPixelFormat() = PixelFormat::Rgb555;
    set.Reload();
    EXPECT_NE(set.GetData(), nullptr);
    EXPECT_FALSE(s->IsValid());
    EXPECT_FALSE(s->Draw(&again.desc, 0, 0, false));
}

// Each kind of damage gives a null sprite and a debug line for the entry it hits; the other
// entries stay usable.
TEST_F(ArtSet, DamagedEntriesGiveNullSprites) {
    const std::vector<std::uint8_t> good = SampleSet();
    const std::uint32_t size = static_cast<std::uint32_t>(good.size());
    struct Case {
        const char* what;
        // Byte position of the 32-bit value to overwrite. Some values sit at a limit: 0x40000000
        // offsets of 4 bytes make 2^32, which is 0 in 32-bit arithmetic, and a data offset of size
        // - 64 has room for the 64 bytes before a block but none for the block.
        std::size_t at;
        std::uint32_t value;
    } cases[] = {
        {"entry offset", 88, size - 10},
        {"frame count", EntryAt(good, 0) + 64, 0x40000000},
        {"negative frame count", EntryAt(good, 0) + 64, 0xFFFFFFFFu},
        {"frame offset", EntryAt(good, 0) + 68 + 8, size - 4},
        {"image count", FrameAt(good, 0, 1) + 20, 0x7FFFFFFF},
        {"negative image count", FrameAt(good, 0, 1) + 20, 0x80000000u},
        {"image offset", FrameAt(good, 0, 2) + 28, size},
        {"data offset", ImageAt(good, 0, 0, 0) + 24, size - 64},
        {"block total", U32At(good, ImageAt(good, 0, 0, 0) + 24) + 64 + 2, 0x7FFFFFFF},
        {"row offset", 0, 0x40000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = good;
        // The std::string makes == compare characters, not pointers. This case works out its own
        // position, so the 0 in its row is not used.
        if (c.what == std::string("row offset")) {
            // Row 0's offset, past the palette: find it through the block's palette count.
            std::size_t block = U32At(good, ImageAt(good, 0, 0, 0) + 24) + 64;
            // The colour count is at 11 and the 2-byte colours start at 33, so with 3 colours row
            // 0's offset would be at block + 39.
            std::int16_t colours;
            std::memcpy(&colours, bytes.data() + block + 11, 2);
            PutU32(bytes, block + 33 + 2 * colours, c.value);
        } else {
            PutU32(bytes, c.at, c.value);
        }
        platform::DebugCapture capture;
        CArtset set;
        ASSERT_TRUE(set.Load(Write(bytes).c_str()));
        EXPECT_EQ(set.CreateSprite("Button"), nullptr);
        EXPECT_TRUE(capture.Contains("Artset")) << capture.Text();
        // Pixels draws from the holed block, so damage inside the red one does not reach it; Pair
        // uses the red one too and would not do here.
        CArtsetSprite* other = set.CreateSprite("Pixels");
        ASSERT_NE(other, nullptr);
        Target t(16);
        EXPECT_TRUE(other->Draw(&t.desc, 0, 0, false));
        EXPECT_NE(t.Drawn().left, -1);
    }

    // A table longer than the file reaches only the entries inside it; a cut file keeps the
    // entries that lie whole before the cut.
    std::vector<std::uint8_t> bytes = good;
    PutU32(bytes, 84, 0x7FFFFFFF);
    CArtset longTable;
    ASSERT_TRUE(longTable.Load(Write(bytes).c_str()));
    EXPECT_NE(longTable.CreateSprite("Pair"), nullptr);
    for (int i = 0; i < 20; ++i)
        longTable.CreateRandomSprite(); // never reads past the file

    // The cuts give an empty file, one that ends before the entry table at 88, one that ends
    // inside the first offset, half a file, and one a byte short. Load accepts them all; damage is
    // met when a sprite is made.
    for (std::size_t cut : {std::size_t{0}, std::size_t{50}, std::size_t{90}, good.size() / 2, good.size() - 1}) {
        SCOPED_TRACE(cut);
        std::vector<std::uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        CArtset set;
        ASSERT_TRUE(set.Load(Write(part).c_str()));
        for (const char* name : {"Button", "Pixels", "Pair", "Empty"})
            if (CArtsetSprite* s = set.CreateSprite(name)) {
                Target t(16);
                // No result is checked, as what survives depends on the cut; the calls have to
                // stay within the shortened data.
                s->Draw(&t.desc, 0, 0, true);
                s->HitTest(3, 3);
            }
    }
}

} // namespace
