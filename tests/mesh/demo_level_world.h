#pragma once
// A world to load the generated demo level in: single player, a memory rasterizer, the real mesh
// resource and instances, the program folder and clock of the test.

#include "engine/core/engine_services.h"
#include "engine/core/game_level.h"
#include "engine/core/game_world.h"
#include "engine/core/level_services.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/session.h"
#include "engine/core/settings.h"
#include "engine/mesh/mesh_resource_creator.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "platform/files/files.h"

#include <string>

// Base: a fixture whose SetUp checks the data and whose static Folder() holds "data".
template <class Base>
class DemoLevelWorld : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        m_oldFolder = platform::WorkingDirectory();
        platform::SetWorkingDirectory(Base::Folder());
        platform::SetCurrentClock(&clock);
        platform::SetMessageBoxesEnabled(false);
        settings.SetFolder(Base::Folder());
        settings.Load();
        EngineServices services;
        services.createNetServer = [] { return new CNullNetServer; };
        services.createNetClient = [] { return new CNullNetClient; };
        services.createSceneRenderer = [] { return new CSceneRendererInterface; };
        SetEngineServices(services);
        InstallMeshResourceCreator();
        world = new CGameWorld(nullptr, &settings);
        DisplaySettings display;
        display.width = 640;
        display.height = 480;
        auto* rasterizer = new CMemoryRasterizer; // the world owns it
        rasterizer->Init(nullptr, &display, false);
        world->GetSceneRenderer()->AttachRasterizer(rasterizer, 0, 0);
        world->ResetSession(NET_SINGLE_PLAYER);
        world->GetSessionManager()->StartSession(3, 2, true, true, false, "Battle", nullptr, false, false);
        GetLevelLoadSwitches() = LevelLoadSwitches();
    }
    void TearDown() override {
        delete world;
        InstallMeshResourceCreator(false);
        SetEngineServices({});
        SetLevelServiceCreators({});
        GetLevelLoadSwitches() = LevelLoadSwitches();
        platform::SetCurrentClock(nullptr);
        platform::SetWorkingDirectory(m_oldFolder);
        Base::TearDown();
    }

    platform::TestClock clock{1000};
    CSettings settings;
    CGameWorld* world = nullptr;

private:
    std::string m_oldFolder;
};
