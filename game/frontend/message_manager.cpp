/*
 * Keeps text boxes in a layer of its own and draws them over the screens below. A box is addressed
 * by its place in the widget manager's child list: adding returns that index, and appending or
 * clearing looks the box up through one checked accessor. Each update ticks the widgets first and
 * then puts the layer back on top of the stack.
 */
#include "game/frontend/message_manager.h"

#include "engine/core/game_world.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_text_field.h"

CMessageManager::CMessageManager() {
    // The overlay draws through a widget manager of the toolkit, whichever the services gave.
    if (!dynamic_cast<CUIManagerService*>(uiManager)) {
        // A service of another type is deleted before its pointer is overwritten. Manager() does
        // the same cast, so it finds the service made here.
        delete uiManager;
        uiManager = new CUIManagerService;
    }
    RegisterMessageOverlay(this);
}

CMessageManager::~CMessageManager() {
    UnregisterMessageOverlay(this);
}

CUIManager* CMessageManager::Manager() const {
    auto* service = dynamic_cast<CUIManagerService*>(uiManager);
    return service ? &service->manager : nullptr;
}

int CMessageManager::AddElement(CUIElement* element) {
    CUIManager* manager = Manager();
    if (!element || !manager) {
        // The element is taken over on this path too, so the caller must not use or delete it
        // after a -1.
        delete element;
        return -1;
    }
    manager->AddChild(element);
    // With two children already present the new one gets index 2. The index is a position, so it
    // holds only while the children before it stay.
    return manager->GetChildCount() - 1;
}

int CMessageManager::AddTextBox(ImageRect area, CFont* font, int lineCapacity, float lifetimeSeconds) {
    auto* box = new CUITextField(kTextBoxId, font, nullptr, area);
    box->Clear(lineCapacity);
    box->SetRevealRate(0.0f); // shown at once
    box->newlineInterval = lifetimeSeconds;
    box->alignment = 0;
    box->noWrap = 0;
    box->editable = 0;
    return AddElement(box);
}

int CMessageManager::GetBoxCount() const {
    CUIManager* manager = Manager();
    return manager ? manager->GetChildCount() : 0;
}

CUITextField* CMessageManager::GetBox(std::int32_t boxIndex) const {
    CUIManager* manager = Manager();
    // Compared unsigned, so negative indices are out of range too.
    if (!manager || static_cast<std::uint32_t>(boxIndex) >= static_cast<std::uint32_t>(manager->GetChildCount()))
        return nullptr;
    // The cast gives null for a child that is no text field, which AddMessage and ClearBox then
    // pass over.
    return dynamic_cast<CUITextField*>(manager->children[static_cast<std::size_t>(boxIndex)]);
}

void CMessageManager::AddMessage(const char* text, std::int32_t boxIndex) {
    if (!text || !*text)
        return;
    if (CUITextField* box = GetBox(boxIndex))
        box->AppendText(text);
}

void CMessageManager::ClearBox(std::int32_t boxIndex) {
    // Clear() takes the capacity anew, so the current one is handed back.
    if (CUITextField* box = GetBox(boxIndex))
        box->Clear(box->maxLines);
}

void CMessageManager::ClearAllBoxes() {
    for (int i = 0; i < GetBoxCount(); ++i)
        ClearBox(i);
}

void CMessageManager::RemoveAllBoxes() {
    if (CUIManager* manager = Manager())
        manager->DeleteChildren();
}

void CMessageManager::Update(float seconds) {
    CUIActionLayer::Update(seconds);
    if (!keepOnTop)
        return;
    CGameWorld* world = CGameWorld::GetInstance();
    if (!world)
        return;
    // Only from the world's own walk, where the current layer is this one.
    const auto& layers = world->Layers();
    if (world->currentLayerIndex < layers.size() && layers[world->currentLayerIndex] == this)
        world->BringCurrentLayerToTop(); // nothing when it is on top already
}

void CMessageManager::PointerUpdate(std::int32_t, std::int32_t, bool) {}

void CMessageManager::HandleInput(const InputEvent*) {}

void CMessageManager::Render(CSceneRendererInterface* renderer, PixelBufferDesc** locked) {
    if (GetBoxCount() == 0)
        return;
    CUIActionLayer::Render(renderer, locked);
}

void InstallMessageManagerCreator(EngineServices& services) {
    services.createMessageOverlay = []() -> CGameActionLayer* { return new CMessageManager; };
}
