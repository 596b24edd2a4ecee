#pragma once
// The game's world on the generated demo data with a sound manager that records what it is
// asked: a headless 640 x 480 window whose events reach the input manager as the application
// frame hands them on, a memory screen, the program folder as working directory. A step is one
// world tick.

#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/input_man.h"
#include "engine/core/resource_registry.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_sound.h"
#include "game/campaign/app_world.h"
#include "game/frontend/message_manager.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/input/keys.h"
#include "platform/profile/profile.h"
#include "platform/window/window.h"
#include "tests/game/generated_data.h"
#include "tests/game/screen_world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace menutest {

struct Point {
    int x = -1, y = -1;
    bool Valid() const { return x >= 0; }
};

// How often the needle stands in the text.
inline std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// A pixel in the middle of the pixels that hit a button of the layer, or none.
inline Point ButtonPoint(CUIActionLayer* layer, int id) {
    CUIManager* ui = GetLayerUIManager(layer);
    auto* button = ui ? dynamic_cast<CUIButton*>(ui->FindChild(id)) : nullptr;
    if (!button)
        return {};
    std::vector<Point> hits;
    for (int y = 0; y < 480; y += 2)
        for (int x = 0; x < 640; x += 2)
            if (button->HitTest(x, y))
                hits.push_back({x, y});
    return hits.empty() ? Point{} : hits[hits.size() / 2];
}

class MenuWorldTest : public testsupport::GeneratedDataTest {
protected:
    static constexpr float kStep = 1.0f / 30.0f;
    static constexpr const char* kSoundFiles[] = {
        "data/sounds/other/splash_ulvarex.wav", "data/sounds/other/splash_quennick.wav",
        "data/sounds/music/music_menu.ogg",     "data/sounds/music/music_win.ogg",
        "data/sounds/music/music_lose.ogg",
    };

    void SetUp() override {
        ASSERT_TRUE(generatedOk);
        oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(generated->Path()));
        // The demo data has no sounds yet; the recording sound manager needs only their names.
        for (const char* path : kSoundFiles) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path, std::ios::binary) << "sound";
        }
        platform::FlushProfileCache();
        platform::GlobalKeyState().ReleaseAll();
        platform::SetCurrentClock(&clock);
        window = platform::CreateMainWindow(platform::WindowConfig{}, platform::WindowBackend::Headless);
        window->SetCursorPos(2, 2);
        settings.SetFolder(dir.Path());
        settings.Load();
        EngineServices services;
        InstallFontManagerCreator(services);
        InstallUIManagerCreator(services);
        InstallMessageManagerCreator(services);
        services.createSoundManager = [this]() -> CSoundManagerInterface* {
            return sound = new CRecordingSoundManager;
        };
        SetEngineServices(services);
        world = std::make_unique<CAppWorld>(window.get(), &settings);
        world->LoadGlobalSounds();
        testsupport::AttachMemoryScreen(*world);
    }
    void TearDown() override {
        world.reset();
        SetEngineServices({});
        platform::GlobalKeyState().ReleaseAll();
        platform::SetCurrentClock(nullptr);
        window.reset();
        platform::SetWorkingDirectory(oldFolder);
        platform::FlushProfileCache();
    }

    void Pump() {
        platform::WindowEvent e;
        while (window->PollEvent(e))
            world->GetInputManager()->OnWindowEvent(e);
    }
    void Step(int steps = 1, float seconds = kStep) {
        for (int i = 0; i < steps; ++i) {
            Pump();
            clock.Advance(static_cast<std::uint32_t>(seconds * 1000.0f));
            world->Tick(seconds);
        }
    }
    void Send(platform::WindowEventType type, int x, int y) {
        platform::WindowEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.button = platform::MouseButton::Left;
        window->PushEvent(e);
    }
    void MovePointer(int x, int y) {
        window->SetCursorPos(x, y);
        Send(platform::WindowEventType::PointerMove, x, y);
    }
    // Pointer there, press, a step, release, a step.
    void Click(Point p) {
        ASSERT_TRUE(p.Valid());
        MovePointer(p.x, p.y);
        Step();
        Send(platform::WindowEventType::ButtonDown, p.x, p.y);
        Step();
        Send(platform::WindowEventType::ButtonUp, p.x, p.y);
        Step();
    }
    void Key(std::uint8_t key) {
        platform::WindowEvent e;
        e.type = platform::WindowEventType::KeyDown;
        e.key = key;
        window->PushEvent(e);
        e.type = platform::WindowEventType::KeyUp;
        window->PushEvent(e);
        Step(2);
    }

    // The topmost layer not marked for deletion.
    CGameActionLayer* Top() const {
        const std::vector<CGameActionLayer*>& layers = world->Layers();
        for (auto it = layers.rbegin(); it != layers.rend(); ++it)
            if (!(*it)->IsMarkedForDeletion() && !dynamic_cast<CMessageOverlay*>(*it))
                return *it;
        return nullptr;
    }
    template <typename T>
    T* TopAs() const {
        return dynamic_cast<T*>(Top());
    }
    // Layers on the stack other than the overlay, marked ones included.
    int ScreenCount() const {
        int n = 0;
        for (CGameActionLayer* layer : world->Layers())
            n += dynamic_cast<CMessageOverlay*>(layer) ? 0 : 1;
        return n;
    }

    static Point ButtonPoint(CUIActionLayer* layer, int id) { return menutest::ButtonPoint(layer, id); }

    // The resource index of a path (registered now when it was not).
    std::int32_t Resource(const char* path) {
        const std::int32_t index = world->GetResourceRegistry()->Register(path);
        EXPECT_GE(index, 0) << path;
        return index;
    }
    // How many music requests asked for the track.
    int MusicRequests(const char* path) {
        const std::int32_t index = Resource(path);
        int n = 0;
        for (const auto& r : sound->soundRequests)
            n += r.operation == CRecordingSoundManager::Operation::Music && r.resource == index;
        return n;
    }

    testsupport::TempDir dir;
    std::string oldFolder;
    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    std::unique_ptr<platform::Window> window;
    CSettings settings;
    std::unique_ptr<CAppWorld> world;
    CRecordingSoundManager* sound = nullptr;
};

} // namespace menutest
