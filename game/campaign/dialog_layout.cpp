/*
 * Loads a dialog's art layout, makes its sprites and turns sound paths or global list entries into
 * indices for buttons. The constructor loads the layout, and AddBackground then fixes the corner
 * that X0 and Y0 return, so a dialog adds its background before it places anything by that corner.
 * A missing world, artset or sprite leads to null, zero or a debug line, and the dialog is still
 * built.
 */
#include "game/campaign/dialog_layout.h"

#include "engine/core/debug.h"
#include "engine/core/resource_registry.h"
#include "engine/ui/art_set.h"
#include "engine/ui/ui_manager.h"
#include "game/campaign/app_world.h"

#include <vector>

DialogLayout::DialogLayout(CUIActionLayer* layer, const char* owner, const char* layoutPath, Read read)
    : m_artset(GetLayerArtset(layer)), m_owner(owner), m_layoutPath(layoutPath) {
    if (!m_artset || !(read == Read::Mapped ? m_artset->MapFile(m_layoutPath) : m_artset->Load(m_layoutPath)))
        DebugPrintf("%s: layout '%s' not loaded; the dialog has no images.\n", m_owner, m_layoutPath);
}

CArtsetSprite* DialogLayout::Sprite(const char* name) const {
    CArtsetSprite* s = m_artset ? m_artset->CreateSprite(name) : nullptr;
    // A layout that did not load has said so once already.
    if (!s && m_artset && m_artset->GetData())
        DebugPrintf("%s: no sprite \"%s\" in '%s'.\n", m_owner, name, m_layoutPath);
    return s;
}

CArtsetSprite* DialogLayout::AddBackground(CUIManager* ui, const char* name, bool centred) {
    CArtsetSprite* background = Sprite(name);
    CAppWorld* world = CAppWorld::Get();
    m_x0 = m_y0 = 0;
    if (centred) {
        // Half the spare room on each side: a background 800 wide in a client area of 1024 starts
        // at 112. Without a background the corner is the middle of the client area, 512.
        m_x0 = ((world ? world->GetClientWidth() : 0) - (background ? background->GetWidth() : 0)) / 2;
        m_y0 = ((world ? world->GetClientHeight() : 0) - (background ? background->GetHeight() : 0)) / 2;
    }
    ui->AddChild(new CUISprite(-1, background, m_x0, m_y0));
    return background;
}

std::int32_t RegisterDialogSound(const char* path) {
    CAppWorld* world = CAppWorld::Get();
    ResourceRegistry* registry = world ? world->GetResourceRegistry() : nullptr;
    const std::int32_t index = registry ? registry->Register(path) : -1;
    // Both a refusal (-1) and index 0 come back as 0, so callers have one value for no sound.
    return index > 0 ? index : 0;
}

std::int32_t GlobalDialogSound(int entry) {
    CAppWorld* world = CAppWorld::Get();
    if (!world)
        return 0;
    const std::vector<std::int32_t>& sounds = world->GetGlobalSounds();
    const std::int32_t index = entry < static_cast<int>(sounds.size()) ? sounds[static_cast<std::size_t>(entry)] : 0;
    return index > 0 ? index : 0;
}
