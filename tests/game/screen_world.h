#pragma once
// The world the game's screen suites draw through: a 640x480, 16-bit memory rasterizer behind
// its scene renderer, and a fixture that runs it on a test clock with its settings in a
// temporary folder.

#include "engine/core/engine_services.h"
#include "engine/core/game_world.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"
#include "platform/clock/clock.h"
#include "platform/debug/debug.h"
#include "tests/game/generated_data.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

// The world owns the rasterizer from here on.
inline CMemoryRasterizer* AttachMemoryScreen(CGameWorld& world) {
    auto* raster = new CMemoryRasterizer;
    DisplaySettings mode;
    mode.width = 640;
    mode.height = 480;
    mode.bitsPerPixel = 16;
    raster->Init(nullptr, &mode, 0);
    world.GetSceneRenderer()->AttachRasterizer(raster, 0, 0);
    return raster;
}

class ScreenWorldTest : public GeneratedDataTest {
protected:
    // After any engine services the world's construction asks for.
    void OpenWorld() {
        platform::SetCurrentClock(&clock);
        settings.SetFolder(dir.Path());
        settings.Load();
        world = new CGameWorld(nullptr, &settings);
        raster = AttachMemoryScreen(*world);
    }
    void CloseWorld() {
        delete world;
        world = nullptr;
        platform::SetCurrentClock(nullptr);
    }

    platform::TestClock clock{1000};
    platform::DebugCapture capture;
    TempDir dir;
    CSettings settings;
    CGameWorld* world = nullptr;
    CMemoryRasterizer* raster = nullptr;
};

} // namespace testsupport
