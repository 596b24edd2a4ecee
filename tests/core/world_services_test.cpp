// What the campaign relies on of the frame and the world: a screen that closes on a key
// swallows the escape and chat actions for the rest of that step only, switching to the game
// display mode twice does the work once, and folder scans come out in one order.

#include "engine/core/app_frame.h"
#include "engine/core/engine_services.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/core/input_event.h"
#include "engine/core/input_man.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/resource_registry.h"
#include "engine/core/settings.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/window/window.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kKeyEscape = 27, kKeyT = 'T', kKeyX = 'X';
constexpr std::int32_t kOtherAction = 5;

// Records the action codes it sees; closes on escape when asked, as a dialog does.
class ActionLayer : public CGameActionLayer {
public:
    void HandleInput(const InputEvent* e) override {
        // Code 0 carries no bound action, so it is left out of the record.
        if (e->code == 0)
            return;
        seen.push_back(e->code);
        if (closesOnEscape && e->code == INPUT_ACTION_ESCAPE) {
            // The flag lives in the world rather than in this layer, so it keeps holding back
            // input for the layers below while this one is on its way out.
            CGameWorld::GetInstance()->inputSwallowed = 1;
            MarkForDeletion();
        }
    }
    std::vector<std::int32_t> seen;
    bool closesOnEscape = false;
};

// Builds a world with one layer at the bottom of the stack and three bound keys. Tests push
// further layers on top, post keys and step the world with Tick.
class SwallowedInput : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is installed before the world is created and removed after the world is
        // deleted, so the world never outlives the clock it may read.
        platform::SetCurrentClock(&clock);
        settings.SetFolder(dir.Path());
        settings.Load();
        world = new CGameWorld(nullptr, &settings);
        CInputMan* input = world->GetInputManager();
        input->frontEnd = false; // bound actions are made
        input->SetBindings({{INPUT_DEVICE_KEYBOARD_KEYS, kKeyEscape, INPUT_ACTION_ESCAPE},
                            {INPUT_DEVICE_KEYBOARD_KEYS, kKeyT, INPUT_ACTION_CHAT},
                            {INPUT_DEVICE_KEYBOARD_KEYS, kKeyX, kOtherAction}},
                           1.0f, 1.0f);
        // The layer passes to the world when pushed; the fixture keeps a plain pointer and does
        // not delete it.
        below = new ActionLayer;
        world->PushLayer(below);
    }
    void TearDown() override {
        delete world;
        platform::SetCurrentClock(nullptr);
    }
    // Only posts the event; the layers see it during the next Tick.
    void Press(std::int32_t key, bool released = false) {
        world->GetInputManager()->PostInput(INPUT_DEVICE_KEYBOARD_KEYS, key, 0, released, 0.0f, 0.0f, 1.0f);
    }
    // Posts three presses and the release of the chat key. The release reaches a layer as the
    // negated action code, so swallowing is tested in both directions of the key.
    void PressAll() {
        Press(kKeyEscape);
        Press(kKeyT);
        Press(kKeyX);
        Press(kKeyT, true);
    }

    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    testsupport::TempDir dir;
    CSettings settings;
    CGameWorld* world = nullptr;
    ActionLayer* below = nullptr;
};

TEST_F(SwallowedInput, ADialogClosingOnEscapeKeepsEscapeAndChatFromTheScreensBelow) {
    auto* dialog = new ActionLayer;
    dialog->closesOnEscape = true;
    world->PushLayer(dialog);
    PressAll();
    world->Tick(0.033f);
    // The dialog itself still gets the four events, including those after its escape. Reading it
    // here works because MarkForDeletion did not destroy it during this step.
    EXPECT_EQ(dialog->seen,
              (std::vector<std::int32_t>{INPUT_ACTION_ESCAPE, INPUT_ACTION_CHAT, kOtherAction, -INPUT_ACTION_CHAT}));
    // Escape, chat and the chat release are held back, while the unrelated action passes through
    // the same flag.
    EXPECT_EQ(below->seen, std::vector<std::int32_t>{kOtherAction});
    // The flag is still set after the step; clearing it is left to the start of the next one.
    EXPECT_EQ(world->inputSwallowed, 1);

    // The next step starts clear: the map screen sees escape and chat again.
    below->seen.clear();
    PressAll();
    world->Tick(0.033f);
    EXPECT_EQ(world->inputSwallowed, 0);
    EXPECT_EQ(below->seen,
              (std::vector<std::int32_t>{INPUT_ACTION_ESCAPE, INPUT_ACTION_CHAT, kOtherAction, -INPUT_ACTION_CHAT}));
}

TEST_F(SwallowedInput, AFlagLeftFromBeforeTheStepSwallowsNothing) {
    // Tick has to clear the flag before it hands out input. If it cleared it afterwards, the
    // escape below would be lost.
    world->inputSwallowed = 1;
    Press(kKeyEscape);
    world->Tick(0.033f);
    EXPECT_EQ(below->seen, std::vector<std::int32_t>{INPUT_ACTION_ESCAPE});
}

// A memory rasterizer that counts how often its device is set up.
class CountingRasterizer : public CMemoryRasterizer {
public:
    bool Init(platform::Window* window, const DisplaySettings* display, bool saves) override {
        ++inits;
        return CMemoryRasterizer::Init(window, display, saves);
    }
    // The counter is static because the frame creates the rasterizer through the factory and the
    // test never holds the object. It outlives a test, so it is reset before use.
    static inline int inits = 0;
};

TEST(DisplayModes, TheGameModeIsSetOnceHoweverOftenItIsAskedFor) {
    testsupport::TempDir dir;
    platform::DebugCapture capture;
    // The services are global to the program, so the previous set is kept and put back once the
    // frame is gone.
    const EngineServices saved = GetEngineServices();
    EngineServices services = saved;
    services.createRasterizer = []() -> CRasterizerInterface* { return new CountingRasterizer; };
    SetEngineServices(services);
    CountingRasterizer::inits = 0;
    {
        std::unique_ptr<platform::Window> window =
            platform::CreateMainWindow(platform::WindowConfig{}, platform::WindowBackend::Headless);
        AppDefinition def;
        // The lambda holds a reference to dir, which must outlive the frame; it does, being
        // declared outside the block.
        def.createSettings = [&dir] {
            auto* settings = new CSettings;
            settings->SetFolder(dir.Path());
            return settings;
        };
        CAppFrame frame(def, window.get());
        frame.InitApp();
        ASSERT_EQ(frame.DisplayMode(), 0); // the shell mode
        // InitApp already sets the device up once for the shell mode, so the counts below start
        // from 1.
        ASSERT_EQ(CountingRasterizer::inits, 1);
        // The size is changed before the switch, since the game mode takes its width and height
        // from the settings at that moment.
        frame.Settings()->display.width = 800;
        frame.Settings()->display.height = 600;
        frame.SetGameDisplayMode();
        EXPECT_EQ(frame.DisplayMode(), 1);
        EXPECT_EQ(CountingRasterizer::inits, 2);
        frame.SetGameDisplayMode();
        frame.SetGameDisplayMode();
        // The mode is already 1, so the two repeated calls return without another device setup.
        EXPECT_EQ(CountingRasterizer::inits, 2);
        EXPECT_EQ(frame.World()->GetScreenWidth(), 800);
        // Back to the shell and into the game again: once each.
        frame.SetShellDisplayMode();
        frame.SetGameDisplayMode();
        frame.SetGameDisplayMode();
        // The two setups so far, plus one for the shell and one for the game; the last call adds
        // nothing.
        EXPECT_EQ(CountingRasterizer::inits, 4);
    }
    SetEngineServices(saved);
}

TEST(FolderScans, ListsComeSortedWithoutCaseWhateverTheDiskOrder) {
    testsupport::TempDir dir;
    // The names mix upper and lower case so that a plain byte order, which puts Zed.txt before
    // alpha.txt, would fail.
    for (const char* name : {"Zed.txt", "alpha.txt", "beta.txt", "Beta/x.txt", "Beta/A.txt", "gamma/b.TXT"})
        dir.Write(name, "x");
    const std::string base = dir.Path() + "/";

    // An entry already in the list shows that the scan appends, and that sorting leaves earlier
    // entries in place.
    std::vector<std::string> scanned = {"kept/first"};
    ScanFolder(dir.Path(), "*", scanned, true);
    // Whole paths are compared without case. Beta precedes beta.txt as the shorter prefix, and
    // beta.txt precedes Beta/A.txt because '.' sorts before '/'. Folders are listed too, so a
    // folder's contents need not follow it directly.
    EXPECT_EQ(scanned, (std::vector<std::string>{"kept/first", base + "alpha.txt", base + "Beta", base + "beta.txt",
                                                 base + "Beta/A.txt", base + "Beta/x.txt", base + "gamma",
                                                 base + "gamma/b.TXT", base + "Zed.txt"}));

    std::vector<std::string> flat;
    ScanFolder(dir.Path(), "*.txt", flat, false);
    // Without recursion the folders are not entered, and their own names do not match the pattern.
    EXPECT_EQ(flat, (std::vector<std::string>{base + "alpha.txt", base + "beta.txt", base + "Zed.txt"}));
    // FindFiles lists files only, in the same order.
    EXPECT_EQ(FindFiles(dir.Path(), "*.txt", true),
              (std::vector<std::string>{base + "alpha.txt", base + "beta.txt", base + "Beta/A.txt", base + "Beta/x.txt",
                                        base + "gamma/b.TXT", base + "Zed.txt"}));
}

} // namespace
