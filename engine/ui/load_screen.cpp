/*
 * Puts a random sprite from an art-set file on a level's layer and later changes its frame. The
 * two functions share only the sprite's id: one adds the element under it, the other finds it
 * again through the layer's manager, so showing has to come before frame changes.
 */
#include "engine/ui/load_screen.h"

#include "engine/core/debug.h"
#include "engine/core/game_object.h"
#include "engine/core/level_contents.h"
#include "engine/ui/art_set.h"
#include "engine/ui/ui_element.h"
#include "engine/ui/ui_manager.h"

namespace {

constexpr int kLoadScreenSpriteId = 1;

bool ShowLoadScreenArt(CUIActionLayer* layer, const char* path, std::int32_t x, std::int32_t y) {
    CArtset* art = GetLayerArtset(layer);
    CUIManager* manager = GetLayerUIManager(layer);
    if (!art || !manager || !path || !art->MapFile(path))
        return false;
    CArtsetSprite* sprite = art->CreateRandomSprite();
    if (!sprite) {
        DebugPrintf("LoadScreen: '%s' holds no sprite to show.\n", path);
        return false;
    }
    sprite->SetFrame(0);
    manager->AddChild(new CUISprite(kLoadScreenSpriteId, sprite, x, y));
    return true;
}

// The cast makes a child of another class with the same id fail like a missing one.
bool SetLoadScreenFrame(CUIActionLayer* layer, std::int32_t frame) {
    CUIManager* manager = GetLayerUIManager(layer);
    auto* child = manager ? dynamic_cast<CUISprite*>(manager->FindChild(kLoadScreenSpriteId)) : nullptr;
    if (!child || !child->sprite)
        return false;
    child->sprite->SetFrame(frame);
    return true;
}

} // namespace

void InstallLoadScreenArt() {
    SetLevelLoadScreenArt({ShowLoadScreenArt, SetLoadScreenFrame});
}
