#pragma once
// A running campaign on map 0 of the generated demo set, shown by a real map screen: a headless
// window and a 16-bit memory colour buffer of the size a test asks for, the world's fonts, the
// widget managers and art sets of interface layers, and the message overlay. Both players are
// plain controllers (they think nothing) unless a test installs its own.

#include "engine/core/engine_services.h"
#include "engine/core/input_man.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_manager.h"
#include "game/campaign/app_world.h"
#include "game/campaign/map_screen.h"
#include "game/campaign/turn_controller.h"
#include "game/frontend/message_manager.h"
#include "platform/files/files.h"
#include "platform/profile/profile.h"
#include "platform/window/window.h"
#include "tests/game/generated_data.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testsupport {

class MapScreenWorldTest : public GeneratedDataTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(generatedOk);
        oldFolder = platform::WorkingDirectory();
        ASSERT_TRUE(platform::SetWorkingDirectory(generated->Path()));
        platform::FlushProfileCache();
    }
    void TearDown() override {
        world.reset();
        window.reset();
        platform::SetWorkingDirectory(oldFolder);
    }

    // The world with a client area and a colour buffer of width x height.
    CAppWorld& OpenWorld(int width = 640, int height = 480) {
        world.reset();
        platform::WindowConfig config;
        config.clientWidth = width;
        config.clientHeight = height;
        window = platform::CreateMainWindow(config, platform::WindowBackend::Headless);
        settings.SetFolder(dir.Path());
        settings.Load();
        SetEngineServices(Services());
        world = std::make_unique<CAppWorld>(window.get(), &settings);
        SetEngineServices({});
        auto* memory = new CMemoryRasterizer;
        DisplaySettings mode;
        mode.width = width;
        mode.height = height;
        mode.bitsPerPixel = 16;
        memory->Init(nullptr, &mode, 0);
        world->GetSceneRenderer()->AttachRasterizer(memory, 0, 0);
        raster = memory;
        // The overlay is the session's; one stands by as the first session manager would push it.
        overlay = new CMessageManager;
        world->PushLayer(overlay);
        // The pointer rests in the middle of the map, away from the scrolling edges.
        window->SetCursorPos(width / 2, height * 2 / 5);
        return *world;
    }

    // Map 0 in North vs. South, player 0 (Union) to move, each player with cash.
    void StartCampaign(CTurnController* first = nullptr, CTurnController* second = nullptr) {
        TurnState& turn = *world->GetTurnState();
        turn.SetController(0, first ? first : new CTurnController(CONTROLLER_HUMAN, SIDE_UNION));
        turn.SetController(1, second ? second : new CTurnController(CONTROLLER_HUMAN, SIDE_CONFEDERACY));
        turn.gameStyle = 0;
        world->StartCampaign(0);
        world->GetMap()->AssignStartingStates(0);
        turn.cash[0] = turn.cash[1] = 1000;
        turn.SetCurrentPlayer(0);
    }

    // A map screen made with the interface services, registered and pushed (which activates it).
    CMapScreen& PushScreen(bool placement = false, bool restored = false) {
        SetEngineServices(Services());
        screen = new CMapScreen(placement, restored);
        SetEngineServices({});
        world->SetMapScreen(screen);
        world->PushLayer(screen);
        return *screen;
    }

    Location& At(int index) { return *world->GetMap()->GetLocation(index); }
    OverviewMap& Map() { return *world->GetMap(); }

    // The first location of the type (-1 for none), and the first pair of linked locations.
    int Find(int type) {
        for (int i = 0; i < Map().GetLocationCount(); ++i)
            if (At(i).type == type)
                return i;
        return -1;
    }
    void Pointer(int x, int y) { window->SetCursorPos(x, y); }
    void Step(float seconds = 0.033f) { screen->Update(seconds); }

    static EngineServices Services() {
        EngineServices services;
        InstallFontManagerCreator(services);
        InstallUIManagerCreator(services);
        return services;
    }

    TempDir dir;
    std::string oldFolder;
    std::unique_ptr<platform::Window> window;
    CSettings settings;
    std::unique_ptr<CAppWorld> world;
    CMemoryRasterizer* raster = nullptr;
    CMessageManager* overlay = nullptr;
    CMapScreen* screen = nullptr;
};

} // namespace testsupport
