#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/input_event.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "engine/image/generic_dib.h"
#include "engine/image/qk_dib.h"
#include "game/frontend/splash_screen_logic.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "tests/game/generated_data.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    return platform::ReadWholeFile(path).value_or(std::vector<std::uint8_t>{});
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

class SplashScreen : public testsupport::GeneratedDataTest {
protected:
    static std::string PicturePath() { return generated->Path() + "/" + CULVXSplashScreenLogic::kPicturePath; }

    void SetUp() override {
        ASSERT_TRUE(generatedOk);
        platform::SetCurrentClock(&clock);
        settings.SetFolder(dir.Path());
        settings.Load();
        world = new CGameWorld(nullptr, &settings);
        raster = new CMemoryRasterizer; // the world owns it
        world->GetSceneRenderer()->AttachRasterizer(raster, 0, 0);
    }
    void TearDown() override {
        delete world;
        platform::SetCurrentClock(nullptr);
    }

    // The memory colour buffer switched to a display mode.
    CMemoryRasterizer* UseBuffer(int width, int height, int bits) {
        DisplaySettings mode;
        mode.width = width;
        mode.height = height;
        mode.bitsPerPixel = bits;
        raster->Init(nullptr, &mode, 0);
        return raster;
    }
    CULVXSplashScreenLogic* PushSplash(const std::string& path) {
        auto* splash = new CULVXSplashScreenLogic;
        splash->picturePath = path;
        world->PushLayer(splash);
        return splash;
    }
    void Frame() { world->RenderFrame(world->GetSceneRenderer()); }

    static Rgb PixelAt(CMemoryRasterizer* r, int x, int y) {
        const PixelBufferDesc* d = r->GetColorBufferDesc();
        const std::uint8_t* p = r->Pixels().data() + static_cast<std::size_t>(y) * d->pitch + x * d->bytesPerPixel;
        if (d->bytesPerPixel == 4)
            return {p[2], p[1], p[0]};
        int v = p[0] | (p[1] << 8);
        return {(v >> 11) << 3, ((v >> 5) & 63) << 2, (v & 31) << 3};
    }

    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    testsupport::TempDir dir;
    CSettings settings;
    CGameWorld* world = nullptr;
    CMemoryRasterizer* raster = nullptr;
};

TEST_F(SplashScreen, GeneratorWritesTheSameSpriteOfTheScreenSizeEveryRun) {
    std::vector<std::uint8_t> file = ReadFile(PicturePath());
    ASSERT_GT(file.size(), 33u);
    EXPECT_EQ(DetectImageKind(file.data(), file.size()), kImageQK);
    QKDib picture = QKDib::LoadFile(PicturePath().c_str());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->AsGeneric(), nullptr);
    EXPECT_TRUE(picture->flags & kDibHasPixels);
    EXPECT_EQ(picture->width, 640);
    EXPECT_EQ(picture->height, 480);
    int colours = 0;
    picture->GetPalette(&colours);
    EXPECT_GT(colours, 16); // a picture, not a fill

    testsupport::TempDir again;
    ASSERT_TRUE(testsupport::GenerateDemoData(again.Path()));
    EXPECT_EQ(ReadFile(again.Path() + "/" + CULVXSplashScreenLogic::kPicturePath), file);
}

// What a player sees of the picture, whatever the buffer's pixel size.
TEST_F(SplashScreen, FrameShowsSkyTitleAndTheSplitField) {
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        CMemoryRasterizer* r = UseBuffer(640, 480, bits);
        CULVXSplashScreenLogic* splash = PushSplash(PicturePath());
        Frame();
        EXPECT_EQ(r->GetColorBufferDesc()->bits, nullptr); // the world unlocked it before presenting

        Rgb top = PixelAt(r, 320, 4); // night sky: dark and blue
        EXPECT_LT(top.r, 64);
        EXPECT_GT(top.b, top.r);
        Rgb dusk = PixelAt(r, 20, 240); // above the hills the sky glows
        EXPECT_GT(dusk.r, 160);
        EXPECT_GT(dusk.r, dusk.b);
        Rgb title = PixelAt(r, 80, 110); // the stem of the B
        EXPECT_GT(title.r, 200);
        EXPECT_GT(title.g, 200);
        EXPECT_GT(title.b, 150);
        Rgb union_ = PixelAt(r, 100, 450);
        EXPECT_GT(union_.b, 2 * union_.r);
        EXPECT_GT(union_.b, union_.g);
        Rgb confederate = PixelAt(r, 540, 450);
        EXPECT_GT(confederate.r, 100);
        EXPECT_EQ(confederate.r, confederate.g);
        EXPECT_EQ(confederate.g, confederate.b);

        // Drawn again every frame, over whatever the buffer held.
        r->Clear(true, true, 0xFFFFFFFF);
        Frame();
        Rgb again = PixelAt(r, 320, 4);
        EXPECT_EQ(again.r, top.r);
        EXPECT_EQ(again.b, top.b);
        splash->MarkForDeletion();
        world->Tick(0.033f);
    }
}

TEST_F(SplashScreen, PictureIsCentredInALargerBufferAndCutInASmallerOne) {
    CMemoryRasterizer* reference = UseBuffer(640, 480, 16);
    PushSplash(PicturePath());
    Frame();
    const std::vector<std::uint8_t> full = reference->Pixels();

    struct Case {
        int width, height;
    };
    for (Case c : {Case{800, 600}, Case{320, 200}, Case{700, 300}}) {
        SCOPED_TRACE(c.width);
        CMemoryRasterizer* r = UseBuffer(c.width, c.height, 16);
        r->Clear(true, true, 0xFFFFFFFF);
        Frame();
        const int left = (c.width - 640) / 2, top = (c.height - 480) / 2;
        const int pitch = c.width * 2;
        int wrongRows = 0, unclearedPixels = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const std::uint8_t* p = r->Pixels().data() + y * pitch + 2 * x;
                int sx = x - left, sy = y - top;
                if (sx < 0 || sy < 0 || sx >= 640 || sy >= 480) {
                    unclearedPixels += p[0] != 0 || p[1] != 0;
                } else if (std::memcmp(p, full.data() + sy * 1280 + 2 * sx, 2) != 0) {
                    ++wrongRows;
                    break;
                }
            }
        EXPECT_EQ(wrongRows, 0);
        EXPECT_EQ(unclearedPixels, 0); // the margins are black
    }
}

TEST_F(SplashScreen, WithoutAPictureTheSplashDrawsNothingAndStillEnds) {
    std::vector<std::uint8_t> good = ReadFile(PicturePath());
    ASSERT_GT(good.size(), 1000u);
    const std::string cut = dir.File("cut.qk"), junk = dir.File("junk.qk"), bmp = dir.File("picture.qk");
    WriteFile(cut, std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2));
    WriteFile(junk, {'Q', 'K', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
    auto painted = PaintPicture(8, 8, false, [](int, int, std::uint8_t* bgr) {
        bgr[0] = bgr[1] = bgr[2] = 200;
        return std::uint8_t{255};
    });
    WriteFile(bmp, painted->SaveBmpToBuffer()); // a picture, but no sprite

    CMemoryRasterizer* r = UseBuffer(640, 480, 16);
    for (const std::string& path : {dir.File("missing.qk"), cut, junk, bmp}) {
        SCOPED_TRACE(path);
        capture.Clear();
        r->Clear(true, true, 0xFF102030);
        const std::vector<std::uint8_t> before = r->Pixels();
        CULVXSplashScreenLogic* splash = PushSplash(path);
        EXPECT_TRUE(capture.Contains("Splash Screen: no picture in '" + path + "'"));
        EXPECT_FALSE(splash->picture);
        Frame();
        EXPECT_EQ(r->Pixels(), before);
        EXPECT_EQ(r->GetColorBufferDesc()->bits, nullptr);
        for (int i = 0; i < 3; ++i)
            world->Tick(1.0f);
        EXPECT_TRUE(splash->IsMarkedForDeletion()); // timed out
        world->Tick(0.033f);
        EXPECT_TRUE(world->Layers().empty());
    }
    CULVXSplashScreenLogic* splash = PushSplash(dir.File("missing.qk"));
    InputEvent key{0, 65, 97, 0, 0, {}};
    splash->HandleInput(&key);
    EXPECT_TRUE(splash->IsMarkedForDeletion());
}

} // namespace
