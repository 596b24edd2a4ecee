// The game's entry point.
#include "engine/core/app_frame.h"
#include "game/campaign/app_world.h"
#include "game/campaign/bv_settings.h"
#include "game/frontend/splash_screen_logic.h"

int main(int argc, char** argv) {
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
