// The game's entry point.
#include "engine/core/app_frame.h"
#include "engine/core/engine_services.h"
#include "engine/mesh/light_manager.h"
#include "engine/mesh/mesh_resource_creator.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/texture_resources.h"
#include "engine/scene/scene_renderer.h"
#include "engine/ui/font.h"
#include "engine/ui/load_screen.h"
#include "engine/ui/mouse_cursor.h"
#include "engine/ui/ui_manager.h"
#include "game/campaign/app_world.h"
#include "game/campaign/bv_settings.h"
#include "game/frontend/message_manager.h"
#include "game/frontend/splash_screen_logic.h"
#include "platform/gfx/device.h"

#include <cstdlib>

namespace {

// The game draws through the graphics device. BREVOLT_CAPS=basic makes the adapter offer no
// hardware transform and no vertex shaders, as older cards did; fixed offers hardware transform
// without vertex shaders; full (the default) offers both. The game draws its own mouse cursor, its
// text with the fonts of data/fonts, and its screens' widgets.
void InstallRasterizer() {
    platform::gfx::SystemConfig adapter;
    if (const char* caps = std::getenv("BREVOLT_CAPS"))
        adapter.profile = platform::gfx::CapsProfileFromName(caps);
    SetDirect3DConfig(adapter);
    EngineServices services = GetEngineServices();
    services.createRasterizer = []() -> CRasterizerInterface* { return new CD3DRasterizer; };
    services.createMouseCursor = [](const char* layoutPath) -> CMouseCursorInterface* {
        return new MouseCursor(layoutPath);
    };
    InstallFontManagerCreator(services);
    InstallUIManagerCreator(services);
    InstallMessageManagerCreator(services);
    SetEngineServices(std::move(services));
}

} // namespace

int main(int argc, char** argv) {
    InstallRasterizer();
    InstallTextureResourceLoaders();
    InstallMeshResourceCreator();
    InstallLightManagerCreator();
    InstallSceneRenderer();
    InstallLoadScreenArt();
    AppDefinition app;
    app.createSettings = [] { return new CBVSettings; };
    app.createWorld = [](platform::Window* window, CSettings* settings) -> CGameWorld* {
        return new CAppWorld(window, settings);
    };
    app.afterWorldCreated = [](CGameWorld* world) {
        if (auto* appWorld = dynamic_cast<CAppWorld*>(world))
            appWorld->LoadGlobalSounds();
    };
    app.createFirstLayer = [] { return new CULVXSplashScreenLogic; };
    app.onWheel = [](CGameWorld* world, int direction) {
        if (auto* appWorld = dynamic_cast<CAppWorld*>(world))
            appWorld->wheelWord = direction > 0 ? 1 : 2;
    };
    return RunApplication(app, argc, argv);
}
