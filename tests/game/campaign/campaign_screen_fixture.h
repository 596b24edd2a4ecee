#pragma once
// A campaign on map 0 of the generated demo set in a running game world: a headless 640 x 480
// window whose events reach the world's input manager as the application frame hands them on,
// a memory screen, the campaign started from plain values and its map screen pushed. Clicks go
// in as window events; a step is one world tick.

#include "engine/core/engine_services.h"
#include "engine/core/input_man.h"
#include "engine/core/settings.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_manager.h"
#include "game/campaign/app_world.h"
#include "game/campaign/campaign_setup.h"
#include "game/campaign/map_screen.h"
#include "game/frontend/message_manager.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"
#include "platform/input/keys.h"
#include "platform/profile/profile.h"
#include "platform/window/window.h"
#include "tests/game/generated_data.h"
#include "tests/game/screen_world.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// How often the needle stands in the text, overlapping places counted.
inline std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

struct ScreenPoint {
    int x = -1, y = -1;
    bool Valid() const { return x >= 0; }
};

class CampaignScreenTest : public GeneratedDataTest {
protected:
    static constexpr float kStep = 1.0f / 30.0f;

    void SetUp() override {
        ASSERT_TRUE(generatedOk);
        oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(generated->Path()));
        platform::FlushProfileCache();
        platform::GlobalKeyState().ReleaseAll();
        platform::SetCurrentClock(&clock);
        window = platform::CreateMainWindow(platform::WindowConfig{}, platform::WindowBackend::Headless);
        window->SetCursorPos(320, 200);
        settings.SetFolder(dir.Path());
        settings.Load();
        EngineServices services;
        InstallFontManagerCreator(services);
        InstallUIManagerCreator(services);
        InstallMessageManagerCreator(services);
        SetEngineServices(services);
        world = std::make_unique<CAppWorld>(window.get(), &settings);
        raster = AttachMemoryScreen(*world);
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

    // A hot-seat campaign, North (player 0) against South, and its map screen pushed.
    CMapScreen* StartCampaign(bool placement, std::int32_t style = GAME_STYLE_NORTH_VS_SOUTH,
                              std::int32_t startingUnits = 1) {
        NewCampaignSettings s;
        s.gameType = GAME_TYPE_HOT_SEAT;
        s.firstSide = SIDE_UNION;
        s.startingUnits = startingUnits;
        s.startingCash = 1000;
        s.gameStyle = style;
        s.mapIndex = 0;
        EXPECT_TRUE(StartNewCampaign(*world, s));
        screen = new CMapScreen(placement, false);
        world->SetMapScreen(screen);
        world->PushLayer(screen);
        points.clear();
        pointsKey = -1.0f;
        return screen;
    }

    // Window events in as the application frame hands them on: the wheel to the program's wheel
    // word (as the game's wheel hook sets it), the rest to the input manager.
    void Pump() {
        platform::WindowEvent e;
        while (window->PollEvent(e)) {
            if (e.type == platform::WindowEventType::Wheel) {
                if (e.wheel != 0)
                    world->wheelWord = e.wheel > 0 ? 1 : 2;
                continue;
            }
            world->GetInputManager()->OnWindowEvent(e);
        }
    }
    void Step(int steps = 1) {
        for (int i = 0; i < steps; ++i) {
            Pump();
            clock.Advance(33);
            world->Tick(kStep);
        }
    }
    void Push(platform::WindowEventType type, int x, int y,
              platform::MouseButton button = platform::MouseButton::Left) {
        platform::WindowEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        e.button = button;
        window->PushEvent(e);
    }
    void MovePointer(int x, int y) {
        window->SetCursorPos(x, y);
        Push(platform::WindowEventType::PointerMove, x, y);
    }
    // Pointer there, press, a step, release, a step.
    void Click(int x, int y, platform::MouseButton button = platform::MouseButton::Left) {
        MovePointer(x, y);
        Push(platform::WindowEventType::ButtonDown, x, y, button);
        Step();
        Push(platform::WindowEventType::ButtonUp, x, y, button);
        Step();
    }
    void Click(ScreenPoint p, platform::MouseButton button = platform::MouseButton::Left) {
        ASSERT_TRUE(p.Valid());
        Click(p.x, p.y, button);
    }
    void Key(std::uint8_t key, bool down) {
        platform::WindowEvent e;
        e.type = down ? platform::WindowEventType::KeyDown : platform::WindowEventType::KeyUp;
        e.key = key;
        window->PushEvent(e);
        Pump();
    }

    // A pixel of the map area (off the plates) that picks the location, near the middle of the
    // pixels that do; found for the camera and zoom as they are now.
    ScreenPoint PointOf(int location) {
        const float key = screen->cameraX * 7.0f + screen->cameraY * 13.0f + screen->zoom * 100000.0f;
        if (key != pointsKey) {
            points.clear();
            pointsKey = key;
            std::map<int, std::vector<ScreenPoint>> hits;
            for (int y = 2; y < 420; y += 2)
                for (int x = 100; x < 636; x += 2) {
                    float mx = 0.0f, my = 0.0f;
                    screen->ScreenToMap(static_cast<float>(x), static_cast<float>(y), &mx, &my);
                    const int at = screen->LocationAtMapPoint(mx, my);
                    if (at >= 0)
                        hits[at].push_back({x, y});
                }
            for (auto& [at, list] : hits)
                points[at] = list[list.size() / 2];
        }
        const auto it = points.find(location);
        return it == points.end() ? ScreenPoint{} : it->second;
    }
    // The centre of a button of the bottom plate, from its sprite's bounds.
    ScreenPoint ButtonPoint(int id) {
        CUIManager* ui = screen->Manager();
        auto* button = ui ? dynamic_cast<CUIButton*>(ui->FindChild(id)) : nullptr;
        if (!button)
            return {};
        std::vector<ScreenPoint> hits;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (button->HitTest(x, y))
                    hits.push_back({x, y});
        return hits.empty() ? ScreenPoint{} : hits[hits.size() / 2];
    }

    Location& Loc(int index) { return world->GetMap()->locations[static_cast<std::size_t>(index)]; }
    TurnState& Turn() { return *world->GetTurnState(); }

    // Two locations linked both ways, neither a station nor a fort, both visible on the screen.
    bool FindLinkedPair(int& a, int& b, int skip = 0) {
        OverviewMap& map = *world->GetMap();
        for (int i = 0; i < map.GetLocationCount(); ++i) {
            if (map.locations[i].IsStation() || map.locations[i].type == LOCATION_FORT || !PointOf(i).Valid())
                continue;
            for (int j : map.locations[i].adjacent) {
                const Location* other = map.GetLocation(j);
                if (!other || other->IsStation() || other->type == LOCATION_FORT || !PointOf(j).Valid())
                    continue;
                if (std::find(other->adjacent.begin(), other->adjacent.end(), i) == other->adjacent.end())
                    continue;
                if (skip-- > 0)
                    continue;
                a = i;
                b = j;
                return true;
            }
        }
        return false;
    }

    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    TempDir dir;
    std::string oldFolder;
    std::unique_ptr<platform::Window> window;
    CSettings settings;
    std::unique_ptr<CAppWorld> world;
    CMemoryRasterizer* raster = nullptr;
    CMapScreen* screen = nullptr;

    std::map<int, ScreenPoint> points;
    float pointsKey = -1.0f;
};

} // namespace testsupport
