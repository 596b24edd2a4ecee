/*
 * Changes layers and reads clicks for the front-end screens. A leaving screen is closed before its
 * successor goes to the world. A screen's step runs its widgets first, then asks its manager for a
 * click. New map screens are recorded with the world but not pushed here.
 */
#include "game/frontend/screen_flow.h"

#include "engine/core/app_frame.h"
#include "engine/core/debug.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "engine/ui/ui_manager.h"
#include "game/campaign/app_world.h"
#include "game/campaign/map_screen.h"
#include "platform/input/keys.h"

void GoToScreen(CUIActionLayer* from, CGameActionLayer* next, bool aboveCurrent) {
    if (from)
        from->Close();
    CGameWorld* world = CGameWorld::GetInstance();
    if (!next || !world) {
        DebugPrintf("%s: the next screen is not available.\n", from ? from->GetName() : "Front end");
        // Ownership of next has passed to this function, so without a world to take it the layer
        // is freed here.
        delete next;
        return;
    }
    if (aboveCurrent)
        world->PushLayerAboveCurrent(next);
    else
        world->PushLayer(next);
}

void FlushStaleClicks() {
    platform::KeyState& keys = platform::GlobalKeyState();
    for (const std::uint8_t key :
         {platform::vk::Escape, platform::vk::LButton, platform::vk::RButton, platform::vk::Space})
        keys.TakePressed(key);
}

int UpdateAndTakeClick(CUIActionLayer* screen, float seconds) {
    if (!screen)
        return -1;
    // The qualified call is needed: a screen's own Update calls this function, so a virtual call
    // would recurse.
    screen->CUIActionLayer::Update(seconds);
    CUIManager* ui = screen->IsMarkedForDeletion() ? nullptr : GetLayerUIManager(screen);
    return ui ? ui->GetActivatedId() : -1;
}

CMapScreen* NewMapScreen(bool placementPhase) {
    CAppWorld* world = CAppWorld::Get();
    if (!world)
        return nullptr;
    SetGameDisplayMode();
    auto* screen = new CMapScreen(placementPhase, false);
    screen->PlayMapMusic(false);
    world->SetMapScreen(screen);
    return screen;
}
