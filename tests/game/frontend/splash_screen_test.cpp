// The publisher splash on the generated art set, through the real world: its opening animation
// drawn at twice its size, ended by its last frame or by a click on the skip button, and the
// maker splash after it.

#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/input_man.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "engine/ui/art_set.h"
#include "engine/ui/ui_manager.h"
#include "game/frontend/main_menu.h"
#include "game/frontend/splash_screen_logic.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/window/window.h"
#include "tests/game/generated_data.h"
#include "tests/game/screen_world.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class SplashScreen : public testsupport::ScreenWorldTest {
protected:
    static std::string LayoutPath() { return generated->Path() + "/" + CULVXSplashScreenLogic::kLayoutPath; }

    void SetUp() override {
        ASSERT_TRUE(generatedOk);
        OpenWorld();
    }
    void TearDown() override { CloseWorld(); }
    CULVXSplashScreenLogic* PushSplash(const std::string& path) {
        EngineServices services;
        InstallUIManagerCreator(services);
        SetEngineServices(services);
        auto* splash = new CULVXSplashScreenLogic;
        SetEngineServices({});
        splash->layoutPath = path;
        world->PushLayer(splash);
        return splash;
    }
    void Frame() { world->RenderFrame(world->GetSceneRenderer()); }
    // Logic steps of 33 ms until the splash has left the layer stack; the seconds that took, or
    // -1. The maker splash is on top then.
    float RunUntilGone(CULVXSplashScreenLogic* splash, float limitSeconds) {
        for (float t = 0.0f; t < limitSeconds; t += 0.033f) {
            clock.Advance(33);
            world->Tick(0.033f);
            const std::vector<CGameActionLayer*>& layers = world->Layers();
            if (std::find(layers.begin(), layers.end(), splash) == layers.end()) {
                EXPECT_TRUE(!layers.empty() && dynamic_cast<CSplashScreen*>(layers.back()));
                return t;
            }
        }
        return -1.0f;
    }
    void Click(int x, int y) {
        platform::WindowEvent e;
        e.x = x;
        e.y = y;
        e.type = platform::WindowEventType::ButtonDown;
        world->GetInputManager()->OnWindowEvent(e);
        e.type = platform::WindowEventType::ButtonUp;
        world->GetInputManager()->OnWindowEvent(e);
    }
    std::uint16_t Pixel(int x, int y) const {
        std::uint16_t v = 0;
        std::memcpy(&v, raster->Pixels().data() + std::size_t(y) * 640 * 2 + std::size_t(x) * 2, 2);
        return v;
    }
};

} // namespace

TEST_F(SplashScreen, TheOpeningDrawsDoubledOverTheWholeScreen) {
    CULVXSplashScreenLogic* splash = PushSplash(LayoutPath());
    world->Tick(0.033f);
    ASSERT_NE(splash->animation, nullptr);
    EXPECT_GE(splash->animation->GetFrameCount(), 8);
    EXPECT_EQ(splash->animation->GetWidth(), 320);
    EXPECT_EQ(splash->animation->GetHeight(), 240);
    EXPECT_TRUE(GetLayerArtset(splash)->IsMapped());
    Frame();
    // Every 2 x 2 block holds one source pixel, and the picture reaches every corner.
    int lit = 0;
    for (int y = 0; y < 480; y += 2)
        for (int x = 0; x < 640; x += 2) {
            const std::uint16_t p = Pixel(x, y);
            ASSERT_EQ(Pixel(x + 1, y), p) << x << "," << y;
            ASSERT_EQ(Pixel(x, y + 1), p) << x << "," << y;
            ASSERT_EQ(Pixel(x + 1, y + 1), p) << x << "," << y;
            lit += p != 0;
        }
    EXPECT_GT(lit, 320 * 240 * 9 / 10);
}

TEST_F(SplashScreen, EndsOnItsLastFrameOrOnAClick) {
    // Played through: it ends when the animation shows its last frame, well before the fallback.
    CULVXSplashScreenLogic* played = PushSplash(LayoutPath());
    world->Tick(0.033f);
    ASSERT_NE(played->animation, nullptr);
    const float seconds = RunUntilGone(played, 30.0f);
    EXPECT_GT(seconds, 2.0f);
    EXPECT_LT(seconds, CULVXSplashScreenLogic::kFallbackSeconds - 0.25f);

    // A click anywhere on the skip button ends it at once.
    CULVXSplashScreenLogic* clicked = PushSplash(LayoutPath());
    world->Tick(0.033f);
    ASSERT_EQ(clicked->animation->GetFrame(), 0);
    Click(320, 240);
    EXPECT_GE(RunUntilGone(clicked, 0.2f), 0.0f);
}

TEST_F(SplashScreen, WithoutItsArtSetTheSplashDrawsNothingAndStillEnds) {
    CULVXSplashScreenLogic* splash = PushSplash(dir.File("missing.bin"));
    world->Tick(0.033f);
    EXPECT_EQ(splash->animation, nullptr);
    EXPECT_TRUE(capture.Contains("Splash Screen: no art set"));
    Frame();
    for (int y = 0; y < 480; y += 37)
        for (int x = 0; x < 640; x += 41)
            ASSERT_EQ(Pixel(x, y), 0u);
    const float seconds = RunUntilGone(splash, 10.0f);
    EXPECT_NEAR(seconds, CULVXSplashScreenLogic::kFallbackSeconds, 0.1f);
}

TEST_F(SplashScreen, AnAnimationWhoseDataIsGoneEndsByTheClock) {
    // A copy of the art set that disappears before a screen format switch remaps it.
    const std::string copy = dir.File("open.bin");
    std::filesystem::copy_file(LayoutPath(), copy);
    CULVXSplashScreenLogic* splash = PushSplash(copy);
    world->Tick(0.033f);
    ASSERT_NE(splash->animation, nullptr);
    std::filesystem::remove(copy);
    const platform::PixelFormat before = ScreenPixelFormat();
    ScreenPixelFormat() =
        before == platform::PixelFormat::Rgb555 ? platform::PixelFormat::Rgb565 : platform::PixelFormat::Rgb555;
    GetLayerArtset(splash)->Reload();
    ScreenPixelFormat() = before;
    ASSERT_FALSE(splash->animation->IsValid());
    Click(320, 240);
    EXPECT_NEAR(RunUntilGone(splash, 10.0f), CULVXSplashScreenLogic::kFallbackSeconds, 0.1f);
}

TEST_F(SplashScreen, TheGeneratorWritesTheSameArtSetEveryRun) {
    const std::vector<std::uint8_t> file = platform::ReadWholeFile(LayoutPath()).value_or(std::vector<std::uint8_t>{});
    ASSERT_GT(file.size(), 1000u);
    testsupport::TempDir again;
    ASSERT_TRUE(testsupport::GenerateDemoData(again.Path()));
    EXPECT_EQ(platform::ReadWholeFile(again.Path() + "/" + CULVXSplashScreenLogic::kLayoutPath)
                  .value_or(std::vector<std::uint8_t>{}),
              file);
}
