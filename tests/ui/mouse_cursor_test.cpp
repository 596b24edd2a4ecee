// The game's own mouse cursor: drawn at the pointer over what the frame holds, in buffers of
// even size that follow the cursor's frame and the screen's pixel format.

#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "engine/image/generic_dib.h"
#include "engine/ui/art_set.h"
#include "engine/ui/art_set_writer.h"
#include "engine/ui/mouse_cursor.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/window/window.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// "mousecursor": frame 0 a 15 x 15 green square whose hot spot is its top-left corner, frame 1
// a 20 x 10 blue bar with its hot spot at (3, 2).
std::string WriteCursorSet(const testsupport::TempDir& dir) {
    // Paints a solid w x h picture and stores it as a 16-bit 5-6-5 block. Pixels are written blue,
    // green, red, so full green reads back as 0x07E0 and full blue as 0x001F, the values the tests
    // compare with.
    auto paint = [](int w, int h, std::uint8_t g, std::uint8_t b) {
        auto picture = PaintPicture(w, h, false, [&](int, int, std::uint8_t* bgr) -> std::uint8_t {
            bgr[0] = b;
            bgr[1] = g;
            bgr[2] = 0;
            return 255;
        });
        return WriteQKBlock(*picture, platform::PixelFormat::Rgb565);
    };
    ArtsetWriter w;
    const int square = w.AddBlock(paint(15, 15, 255, 0)), bar = w.AddBlock(paint(20, 10, 0, 255));
    ArtsetEntrySpec entry;
    entry.name = "mousecursor";
    // The image offset is the negated hot spot: drawing the bar at (-3, -2) from the pointer puts
    // its own pixel (3, 2) under the pointer.
    for (const auto& [block, x, y] : {std::tuple{square, 0, 0}, std::tuple{bar, -3, -2}}) {
        ArtsetFrameSpec f;
        ArtsetImageSpec i;
        i.block = block;
        i.x = x;
        i.y = y;
        f.images.push_back(i);
        entry.frames.push_back(f);
    }
    w.AddEntry(entry);
    const std::string path = dir.File("mousecursor.bin");
    // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(w.WriteFile(path));
    return path;
}

// What a cursor test needs: a headless 640 x 480 window whose pointer can be moved, a world on
// that window, and a 16-bit rasterizer in memory that Draw reaches through renderer and whose
// pixels can be read back.
struct CursorWorld {
    CursorWorld() {
        platform::SetCurrentClock(&clock);
        settings.SetFolder(dir.Path());
        settings.Load();
        platform::WindowConfig wc;
        wc.clientWidth = 640;
        wc.clientHeight = 480;
        window = platform::CreateMainWindow(wc, platform::WindowBackend::Headless);
        world = new CGameWorld(window.get(), &settings);
        DisplaySettings display;
        display.width = 640;
        display.height = 480;
        display.bitsPerPixel = 16;
        raster.Init(nullptr, &display, false);
        renderer.rasterizer = &raster;
    }
    // The destructor body runs before the members are destroyed, so the world is deleted while its
    // window and settings still exist, and the clock is unset before it goes away.
    ~CursorWorld() {
        delete world;
        platform::SetCurrentClock(nullptr);
    }
    // Reads one 16-bit pixel from rows of 640 * 2 = 1280 bytes without padding: (100, 50) is at
    // byte 50 * 1280 + 200 = 64200. There is no range check, so x must be 0 to 639 and y 0 to 479.
    std::uint16_t Pixel(int x, int y) const {
        std::uint16_t v = 0;
        std::memcpy(&v, raster.Pixels().data() + std::size_t(y) * 640 * 2 + std::size_t(x) * 2, 2);
        return v;
    }
    // Overwrites the whole screen with one colour, which also wipes a cursor drawn earlier.
    void Fill(std::uint16_t colour) {
        PixelBufferDesc* d = raster.LockColorBuffer();
        for (std::size_t i = 0; i < std::size_t(640) * 480; ++i)
            std::memcpy(d->bits + 2 * i, &colour, 2);
    }

    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    testsupport::TempDir dir;
    CSettings settings;
    std::unique_ptr<platform::Window> window;
    CGameWorld* world = nullptr;
    CMemoryRasterizer raster;
    CSceneRendererInterface renderer;
};

// Colours in 5-6-5 form. The grey background has about half of each channel (16, 32, 16), so it
// cannot be mistaken for either cursor colour.
constexpr std::uint16_t kGreen = 0x07E0, kBlue = 0x001F, kGrey = 0x8410;

} // namespace

TEST(MouseCursor, FollowsThePointerInEvenBuffersRemadeForAnotherSize) {
    CursorWorld w;
    MouseCursor cursor(WriteCursorSet(w.dir).c_str());
    ASSERT_TRUE(cursor.HasImageForCurrentFrame());
    w.Fill(kGrey);
    w.window->SetCursorPos(100, 50);
    PixelBufferDesc* locked = nullptr;
    cursor.Invalidate();
    cursor.Draw(&w.renderer, true, &locked);
    ASSERT_NE(locked, nullptr); // the colour buffer stays locked for the frame
    // 15 x 15 becomes 16 x 16; the cursor lands with its hot spot on the pointer.
    EXPECT_EQ(cursor.BufferWidth(), 16u);
    EXPECT_EQ(cursor.BufferHeight(), 16u);
    EXPECT_EQ(cursor.GetRect()[0], 100);
    // The rectangle follows the buffer, not the picture: its bottom is 50 + 16 = 66, although the
    // square is only 15 high.
    EXPECT_EQ(cursor.GetRect()[3], 66);
    EXPECT_EQ(w.Pixel(100, 50), kGreen);
    // The square covers columns 100 to 114 and rows 50 to 64, so this is its last corner.
    EXPECT_EQ(w.Pixel(114, 64), kGreen);
    EXPECT_EQ(w.Pixel(115, 64), kGrey); // the even column keeps the screen
    EXPECT_EQ(w.Pixel(99, 50), kGrey);

    // The pointer moves and the frame is redrawn: the cursor follows.
    w.Fill(kGrey);
    w.window->SetCursorPos(300, 200);
    cursor.Invalidate();
    cursor.Draw(&w.renderer, true, &locked);
    EXPECT_EQ(w.Pixel(300, 200), kGreen);
    EXPECT_EQ(w.Pixel(100, 50), kGrey);
    // The size has not changed since the first draw, so the same buffers are used again.
    EXPECT_EQ(cursor.BufferBuilds(), 1);

    // Another frame of another size remakes the buffers; its hot spot moves it.
    cursor.SetFrame(1);
    cursor.Invalidate();
    cursor.Draw(&w.renderer, true, &locked);
    EXPECT_EQ(cursor.BufferBuilds(), 2);
    EXPECT_EQ(cursor.BufferWidth(), 20u);
    EXPECT_EQ(cursor.BufferHeight(), 10u);
    // The pointer at (300, 200) less the hot spot (3, 2) gives the top-left corner (297, 198). The
    // last pixel is then (297 + 19, 198 + 9) = (316, 207), and column 317 is outside.
    EXPECT_EQ(w.Pixel(297, 198), kBlue);
    EXPECT_EQ(w.Pixel(316, 207), kBlue);
    EXPECT_EQ(w.Pixel(317, 207), kGrey);
}

TEST(MouseCursor, WithoutItsSpriteNothingIsDrawn) {
    CursorWorld w;
    {
        // The file was never written, so the cursor has no sprite. Draw must then return without
        // locking the colour buffer, which shows in locked staying null.
        MouseCursor missing(w.dir.File("none.bin").c_str());
        EXPECT_FALSE(missing.HasImageForCurrentFrame());
        PixelBufferDesc* locked = nullptr;
        missing.Draw(&w.renderer, true, &locked);
        EXPECT_EQ(locked, nullptr);
    }
    EXPECT_NE(w.capture.Text().find("has no \"mousecursor\" sprite"), std::string::npos);
}

TEST(MouseCursor, AFrameLargerThanTheScreenIsNotDrawn) {
    CursorWorld w;
    // Only the width is too great, 700 against 640; the height of 20 would fit.
    auto huge = PaintPicture(700, 20, false, [](int, int, std::uint8_t* bgr) -> std::uint8_t {
        bgr[0] = bgr[1] = bgr[2] = 255;
        return 255;
    });
    ArtsetWriter writer;
    ArtsetEntrySpec entry;
    entry.name = "mousecursor";
    ArtsetFrameSpec frame;
    ArtsetImageSpec image;
    image.block = writer.AddBlock(WriteQKBlock(*huge, platform::PixelFormat::Rgb565));
    frame.images.push_back(image);
    entry.frames.push_back(frame);
    writer.AddEntry(entry);
    const std::string path = w.dir.File("huge.bin");
    ASSERT_TRUE(writer.WriteFile(path));
    MouseCursor cursor(path.c_str());
    // The image itself loads, so what follows tests the size check in Draw and not a missing
    // sprite.
    ASSERT_TRUE(cursor.HasImageForCurrentFrame());
    w.Fill(kGrey);
    PixelBufferDesc* locked = nullptr;
    cursor.Draw(&w.renderer, true, &locked);
    // The size is refused before buffers are made, so the count stays 0. The picture is white, so
    // any part of it drawn at the corner would change the grey pixel checked next.
    EXPECT_EQ(cursor.BufferBuilds(), 0);
    EXPECT_EQ(w.Pixel(0, 0), kGrey);
    EXPECT_TRUE(w.capture.Contains("larger than the screen"));
}
