#include "game/frontend/screen_flow.h"

#include "engine/core/debug.h"
#include "engine/core/game_object.h"
#include "engine/core/game_world.h"
#include "platform/input/keys.h"

void GoToScreen(CUIActionLayer* from, CGameActionLayer* next, bool aboveCurrent) {
    if (from)
        from->Close();
    CGameWorld* world = CGameWorld::GetInstance();
    if (!next || !world) {
        DebugPrintf("%s: the next screen is not available.\n", from ? from->GetName() : "Front end");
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
