/*
 * Owns a set of widgets and passes drawing, pointer, key and time calls on to them in the order
 * they were added. Children record clicks in their own state, and the owner of the screen learns
 * of them by polling GetIdIfState, which resumes after the last child it reported. Since a manager
 * is itself an element, managers can be nested. CUIManagerService wraps one manager behind the
 * engine's interface, and the functions at the end register it and fetch it back from a layer.
 */
#include "engine/ui/ui_manager.h"

#include "engine/core/debug.h"
#include "engine/core/game_object.h"
#include "engine/image/blend_tables.h"
#include "engine/image/pixel_buffer.h"
#include "engine/ui/art_set.h"
#include "engine/ui/ui_button.h"

#include <algorithm>

CUIManager::CUIManager() {
    BuildBlendTables();
}

CUIManager::~CUIManager() {
    DeleteChildren();
}

// Polling takes turns, so one child that stays activated cannot hide the others. With children 0
// and 2 of three activated, the first call reports 0 and sets pollIndex to 1, the second reports
// 2, and the third starts over at 0. The position is shared by queries for all states. Asking for
// activated also finds activated-hover.
int CUIManager::GetIdIfState(int wanted) {
    const int also = wanted == UI_ACTIVATED ? UI_ACTIVATED_HOVER : wanted;
    const int count = GetChildCount();
    if (pollIndex >= count)
        pollIndex = 0;
    for (int k = 0; k < count; ++k) {
        const int i = (pollIndex + k) % count;
        const int a = children[i]->GetIdIfState(wanted);
        const int b = children[i]->GetIdIfState(also);
        if (a != -1 || b != -1) {
            pollIndex = i + 1;
            return a != -1 ? a : b;
        }
    }
    pollIndex = 0;
    return -1;
}

void CUIManager::Draw(SurfaceDesc* target, int x, int y) {
    for (CUIElement* child : children)
        child->Draw(target, x, y);
    if (!redrawActiveButtonsOnTop)
        return;
    // Hovered and pressed buttons lie over their neighbours.
    for (CUIElement* child : children)
        if (dynamic_cast<CUIButton*>(child) && child->state != UI_NORMAL)
            child->Draw(target, x, y);
}

// Returns the manager's own id whether or not a child matched, so the result does not tell if
// anything was set.
int CUIManager::SetStateIfId(int wantedId, int newState) {
    if (enabled)
        for (CUIElement* child : children)
            child->SetStateIfId(wantedId, newState);
    return id;
}

// Blocked input still runs the manager's own hover count, but the children keep the states they
// had.
void CUIManager::Update(int x, int y, bool buttonDown) {
    CUIElement::Update(x, y, buttonDown);
    if (!inputEnabled)
        return;
    for (CUIElement* child : children)
        child->Update(x, y, buttonDown);
}

void CUIManager::HandleKey(int virtualKey, char ch) {
    if (!enabled || !inputEnabled)
        return;
    for (CUIElement* child : children)
        child->HandleKey(virtualKey, ch);
}

void CUIManager::Tick(float milliseconds) {
    for (CUIElement* child : children)
        child->Tick(milliseconds);
}

// Reaches the children only; the manager's own enabled flag, which SetStateIfId and HandleKey
// test, stays as it is.
void CUIManager::SetEnabled(bool flag) {
    for (CUIElement* child : children)
        child->SetEnabled(flag);
}

void CUIManager::ActivateNext() {
    for (CUIElement* child : children)
        if (child->IsActivated()) {
            child->state = UI_NORMAL;
            if (child->next)
                child->next->state = UI_ACTIVATED;
            // Without leaving here, the loop would find the newly activated neighbour and push the
            // activation further along the ring.
            return;
        }
}

void CUIManager::ResetStates() {
    for (CUIElement* child : children)
        if (child->state != UI_HIDDEN && child->state != UI_DISABLED)
            child->state = UI_NORMAL;
}

void CUIManager::SetInputBlocked(bool blocked) {
    inputEnabled = blocked ? 0 : 1;
}

// Takes ownership, as DeleteChildren deletes each child, so the element must come from new and
// belong to one manager only. A duplicate is refused because it would be deleted twice. The last
// child links back to the first: adding A, B and C gives A to B, B to C and C to A.
void CUIManager::AddChild(CUIElement* element) {
    if (!element || element == this) {
        DebugPrintf("CUIManager::AddChild: no element to add\n");
        return;
    }
    if (std::find(children.begin(), children.end(), element) != children.end()) {
        DebugPrintf("CUIManager::AddChild: element %d is already a child\n", element->id);
        return;
    }
    if (!children.empty())
        children.back()->next = element;
    children.push_back(element);
    element->next = children.front();
}

CUIElement* CUIManager::FindChild(int wantedId) {
    for (CUIElement* child : children)
        if (child->id == wantedId)
            return child;
    return nullptr;
}

int CUIManager::GetActivatedId() {
    return GetIdIfState(UI_ACTIVATED);
}

int CUIManager::GetHoverId() {
    const int hovered = GetIdIfState(UI_HOVER);
    // GetIdIfState widens only the activated state, so hovering over an activated element needs a
    // second query.
    return hovered != -1 ? hovered : GetIdIfState(UI_ACTIVATED_HOVER);
}

void CUIManager::DeleteChildren() {
    // Emptied first: a child's destructor must not find itself still listed.
    std::vector<CUIElement*> doomed;
    doomed.swap(children);
    for (CUIElement* child : doomed)
        delete child;
}

void CUIManagerService::Tick(std::uint32_t milliseconds) {
    manager.Tick(static_cast<float>(milliseconds));
}

void CUIManagerService::Update(std::int32_t x, std::int32_t y, bool buttonDown) {
    manager.Update(x, y, buttonDown);
}

void CUIManagerService::HandleKey(std::int32_t virtualKey, std::int32_t character) {
    manager.HandleKey(virtualKey, static_cast<char>(character));
}

void CUIManagerService::Draw(const PixelBufferDesc& target, int pixelFormat, std::int32_t x, std::int32_t y) {
    if (!target.bits)
        return;
    SurfaceDesc surface;
    MakePixelBufferDesc(target, &surface);
    // A listed depth replaces the one in the descriptor, so 15-bit and 16-bit pixels can be told
    // apart; any other value leaves the descriptor's own.
    if (pixelFormat == 8 || pixelFormat == 15 || pixelFormat == 16 || pixelFormat == 24 || pixelFormat == 32)
        surface.bitsPerPixel = pixelFormat;
    manager.Draw(&surface, x, y);
}

void InstallUIManagerCreator(EngineServices& services) {
    services.createUIManager = [] { return new CUIManagerService; };
    services.createSpriteLibrary = []() -> CSpriteLibraryInterface* { return new CArtset; };
}

// Null for a null layer and also when the layer's sprite library is of another type, so callers
// must test the result.
CArtset* GetLayerArtset(CUIActionLayer* layer) {
    return layer ? dynamic_cast<CArtset*>(layer->GetSpriteLibrary()) : nullptr;
}

CUIManager* GetLayerUIManager(CUIActionLayer* layer) {
    if (!layer)
        return nullptr;
    auto* service = dynamic_cast<CUIManagerService*>(layer->GetUIManager());
    // The pointer leads to a member of the service, so it is valid only as long as the service
    // lives.
    return service ? &service->manager : nullptr;
}
