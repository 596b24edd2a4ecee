// Screens driven through the real world: window events go through the input manager and the
// layer to the widgets, and the frame is drawn into the world's rasterizer.

#include "engine/core/game_object.h"
#include "engine/core/input_man.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_text_field.h"
#include "platform/window/window.h"
#include "tests/ui/ui_fixtures.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// The demo data generator's fonts, beside the executables (the suites run in the build folder).
const char* const kFonts = "bin/data/fonts";

class UIWorld : public ::testing::Test {
protected:
    void SetUp() override {
        rasterizer = new CMemoryRasterizer;
        DisplaySettings mode;
        rasterizer->Init(nullptr, &mode, false);
        sound.world->GetSceneRenderer()->AttachRasterizer(rasterizer, 0, 0); // the world deletes it

        EngineServices services;
        InstallUIManagerCreator(services);
        SetEngineServices(services);
        layer = new CUIActionLayer;
        SetEngineServices({});
        sound.world->PushLayer(layer);
        manager = GetLayerUIManager(layer);
    }
    void Send(platform::WindowEventType type, int x = 0, int y = 0, const char* text = "") {
        platform::WindowEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        std::snprintf(e.text, sizeof e.text, "%s", text);
        sound.world->GetInputManager()->OnWindowEvent(e);
    }
    std::uint16_t Pixel(int x, int y) const {
        const std::uint8_t* p = rasterizer->Pixels().data() + y * 640 * 2 + x * 2;
        return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }

    uitest::SoundWorld sound;
    CMemoryRasterizer* rasterizer = nullptr;
    CUIActionLayer* layer = nullptr;
    CUIManager* manager = nullptr;
};

TEST_F(UIWorld, AClickActivatesAButtonAndPlaysItsSound) {
    uitest::TestArtset set({uitest::Frames("Ok", 4, {0, 0, 49, 19})});
    ASSERT_TRUE(set.loaded);
    ASSERT_NE(manager, nullptr);
    manager->AddChild(new CUIButton(5, set.Sprite("ok"), 100, 200, -1, 22, 0));
    Send(platform::WindowEventType::ButtonDown, 120, 210);
    Send(platform::WindowEventType::ButtonUp, 120, 210);
    sound.world->Tick(0.033f);
    EXPECT_EQ(manager->GetActivatedId(), 5);
    EXPECT_EQ(sound.sound->requests, (std::vector<CRecordingSoundManager::Request>{{22, false}}));
}

TEST_F(UIWorld, TypedEightBitLettersReachAFocusedFieldAndAreDrawn) {
    ASSERT_TRUE(std::filesystem::is_directory(kFonts)) << "build the demo_data target first";
    CFontManager fonts(kFonts);
    CFont* font = fonts.GetFont("Arial", 20, 0xFFFFFF, false, false, false, 0, 0, 0, 0);
    ASSERT_NE(font, nullptr);
    const ImageRect area{100, 100, 299, 139};
    auto* field = new CUITextField(1, font, nullptr, area);
    field->Clear(1);
    field->keepCase = 1;
    field->state = UI_ACTIVATED;
    field->SetEnabled(true);
    manager->AddChild(field);

    for (const char* text : {"\xC3\xA9", "\xC3\x9F", "\xC3\xB1"}) // é, ß, ñ as the window sends them
        Send(platform::WindowEventType::Text, 0, 0, text);
    sound.world->Tick(0.033f);
    EXPECT_STREQ(field->GetLineText(0), "\xE9\xDF\xF1");

    sound.world->RenderFrame(sound.world->GetSceneRenderer());
    int lit = 0, outside = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool in = x >= area.left && x <= area.right && y >= area.top && y <= area.bottom;
            if (Pixel(x, y) == 0xFFFF)
                ++(in ? lit : outside);
        }
    // Three glyphs of a 20-pixel font cover some fully lit pixels, and none lie outside the field.
    EXPECT_GT(lit, 20);
    EXPECT_EQ(outside, 0);

    // The same letters drawn by the font itself light the same pixels.
    std::vector<std::uint16_t> own(640 * 480, 0);
    SurfaceDesc target{reinterpret_cast<std::uint8_t*>(own.data()), 640, 480, 1280, 16};
    font->DrawTextLine(&target, area.left, area.top, "\xE9\xDF\xF1", area, -1);
    int same = 0;
    for (int y = area.top; y <= area.bottom; ++y)
        for (int x = area.left; x <= area.right; ++x)
            same += (own[y * 640 + x] == 0xFFFF) == (Pixel(x, y) == 0xFFFF);
    EXPECT_EQ(same, (area.right - area.left + 1) * (area.bottom - area.top + 1));
}

} // namespace
