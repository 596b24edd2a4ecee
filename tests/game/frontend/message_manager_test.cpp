// The message overlay: text boxes that screens create, lines that come and scroll away, the
// boxes drawn with the toolkit's fonts over whatever is below, and the one overlay of the run
// that the session pushes and keeps on top.

#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_text_field.h"
#include "game/frontend/message_manager.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "tests/game/generated_data.h"
#include "tests/game/screen_world.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A layer that marks where it was walked, to see what lies on top.
class PlainLayer : public CGameActionLayer {};

class MessageOverlay : public testsupport::ScreenWorldTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(generatedOk);
        saved = GetEngineServices();
        EngineServices services = saved;
        InstallMessageManagerCreator(services);
        SetEngineServices(services);
        OpenWorld();
        fonts = std::make_unique<CFontManager>((generated->Path() + "/data/fonts").c_str());
        font = fonts->GetFont("Type No. 12", 14, 0xFFFFFF, false, false, false, 0, 0, 0, 0);
        ASSERT_NE(font, nullptr);
    }
    void TearDown() override {
        CloseWorld();
        fonts.reset();
        SetEngineServices(saved);
    }
    CMessageManager* Overlay() const {
        return dynamic_cast<CMessageManager*>(world->GetSessionManager()->GetMessageOverlay());
    }
    // The kept lines of a box that hold text, without their line breaks.
    static std::vector<std::string> Texts(const CUITextField* box) {
        std::vector<std::string> out;
        for (std::string line : box->lines) {
            while (!line.empty() && line.back() == '\n')
                line.pop_back();
            if (!line.empty())
                out.push_back(line);
        }
        return out;
    }
    // Pixels set inside a rectangle of the 5-6-5 colour buffer.
    int LitPixels(const ImageRect& r) const {
        const std::vector<std::uint8_t>& px = raster->Pixels();
        int n = 0;
        for (int y = r.top; y <= r.bottom; ++y)
            for (int x = r.left; x <= r.right; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * 640 + static_cast<std::size_t>(x)) * 2;
                n += (px[at] | px[at + 1]) != 0;
            }
        return n;
    }

    EngineServices saved;
    std::unique_ptr<CFontManager> fonts;
    CFont* font = nullptr;
};

const ImageRect kBox{20, 300, 400, 400};

TEST_F(MessageOverlay, TheSessionPushesOneOverlayForTheWholeRun) {
    CMessageManager* overlay = Overlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(GetRegisteredMessageOverlay(), overlay);
    ASSERT_EQ(world->Layers().size(), 1u);
    EXPECT_EQ(world->Layers()[0], overlay);
    EXPECT_FALSE(world->HasLayers());

    overlay->AddTextBox(kBox, font, 5, 5.0f);
    overlay->AddMessage("before the reset\n", 0);
    world->ResetSession(NET_SINGLE_PLAYER); // a new session takes it over, emptied
    EXPECT_EQ(Overlay(), overlay);
    EXPECT_EQ(world->Layers().size(), 1u);
    EXPECT_EQ(overlay->GetBoxCount(), 1);
    EXPECT_TRUE(Texts(overlay->GetBox(0)).empty());

    // A second overlay does not take the registration; the first one's end clears it.
    {
        CMessageManager other;
        EXPECT_EQ(GetRegisteredMessageOverlay(), overlay);
    }
    EXPECT_EQ(GetRegisteredMessageOverlay(), overlay);
    delete world;
    world = nullptr;
    EXPECT_EQ(GetRegisteredMessageOverlay(), nullptr);
    world = new CGameWorld(nullptr, &settings);
}

TEST_F(MessageOverlay, TextsForBoxesThatDoNotExistAreDropped) {
    CMessageManager* overlay = Overlay();
    overlay->AddMessage("nobody sees this\n", 0); // no box yet
    EXPECT_EQ(overlay->GetBoxCount(), 0);
    EXPECT_EQ(overlay->AddTextBox(kBox, font, 5, 5.0f), 0);
    EXPECT_EQ(overlay->AddTextBox(ImageRect{0, 0, 100, 50}, font, 2, 0.0f), 1);
    EXPECT_EQ(overlay->GetBox(0)->id, CMessageManager::kTextBoxId);
    for (std::int32_t index : {-1, 2, 1000})
        overlay->AddMessage("lost\n", index);
    overlay->AddMessage("", 0);
    overlay->AddMessage(nullptr, 0);
    EXPECT_TRUE(Texts(overlay->GetBox(0)).empty());
    EXPECT_TRUE(Texts(overlay->GetBox(1)).empty());

    overlay->AddMessage("first\n", 0);
    overlay->AddMessage("second\n", 0);
    overlay->AddMessage("other box\n", 1);
    EXPECT_EQ(Texts(overlay->GetBox(0)), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(Texts(overlay->GetBox(1)), std::vector<std::string>{"other box"});

    overlay->ClearBox(0);
    EXPECT_TRUE(Texts(overlay->GetBox(0)).empty());
    EXPECT_EQ(overlay->GetBox(0)->maxLines, 5);
    EXPECT_EQ(Texts(overlay->GetBox(1)), std::vector<std::string>{"other box"});
    overlay->ClearAllBoxes();
    EXPECT_TRUE(Texts(overlay->GetBox(1)).empty());

    overlay->RemoveAllBoxes();
    EXPECT_EQ(overlay->GetBoxCount(), 0);
    overlay->AddMessage("after the boxes went\n", 0);
    EXPECT_EQ(overlay->GetBox(0), nullptr);
}

TEST_F(MessageOverlay, LinesScrollAwayOneLifetimeAfterAnother) {
    CMessageManager* overlay = Overlay();
    overlay->AddTextBox(kBox, font, 5, 5.0f);
    // Five lines: four messages and the open line below them.
    for (const char* text : {"one\n", "two\n", "three\n", "four\n"})
        overlay->AddMessage(text, 0);
    const CUITextField* box = overlay->GetBox(0);
    EXPECT_EQ(Texts(box), (std::vector<std::string>{"one", "two", "three", "four"}));
    auto run = [&](float seconds) {
        for (float t = 0.0f; t < seconds - 0.001f; t += 0.1f)
            world->Tick(0.1f);
    };
    run(4.9f);
    EXPECT_EQ(Texts(box).size(), 4u);
    run(0.3f); // past the first lifetime
    EXPECT_EQ(Texts(box), (std::vector<std::string>{"two", "three", "four"}));
    // A new message starts the lifetime again; the blank line that scrolled counts as a line.
    overlay->AddMessage("five\n", 0);
    EXPECT_EQ(Texts(box), (std::vector<std::string>{"three", "four", "five"}));
    run(4.9f);
    EXPECT_EQ(Texts(box).size(), 3u);
    run(0.3f);
    EXPECT_EQ(Texts(box), (std::vector<std::string>{"four", "five"}));
    run(25.0f); // five lifetimes empty a box of five lines
    EXPECT_TRUE(Texts(box).empty());
}

TEST_F(MessageOverlay, AMessageLongerThanTheBoxWrapsAndEachLineCounts) {
    CMessageManager* overlay = Overlay();
    overlay->AddTextBox(ImageRect{0, 0, 120, 100}, font, 3, 0.0f);
    overlay->AddMessage("a message far too long for a box this narrow goes on and on\n", 0);
    const std::vector<std::string> lines = Texts(overlay->GetBox(0));
    EXPECT_GE(lines.size(), 2u);
    EXPECT_LE(overlay->GetBox(0)->GetLineCount(), 4); // the capacity and the open line
}

TEST_F(MessageOverlay, TheBoxesAreDrawnOverTheScreensAndTheOverlayStaysOnTop) {
    CMessageManager* overlay = Overlay();
    world->RenderFrame(world->GetSceneRenderer());
    EXPECT_EQ(LitPixels(kBox), 0); // no box: nothing drawn

    overlay->AddTextBox(kBox, font, 5, 5.0f);
    overlay->AddMessage("The battle was not fought.\n", 0);
    world->RenderFrame(world->GetSceneRenderer());
    EXPECT_GT(LitPixels(kBox), 20);
    EXPECT_EQ(LitPixels(ImageRect{420, 0, 639, 299}), 0); // only inside its box

    // A screen pushed above it: the overlay is back on top after the next step.
    auto* screen = new PlainLayer;
    world->PushLayer(screen);
    ASSERT_EQ(world->Layers().back(), screen);
    world->Tick(0.033f);
    EXPECT_EQ(world->Layers().back(), overlay);
    EXPECT_EQ(world->Layers().size(), 2u);
    EXPECT_TRUE(world->HasLayers());
    world->Tick(0.033f);
    EXPECT_EQ(world->Layers().back(), overlay);
}

} // namespace
