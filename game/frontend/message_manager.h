#pragma once
// The message overlay: one layer over every screen and the battle, holding text boxes in which
// chat lines and system messages appear, scroll up and drop away. The screens that own a
// message area create box 0 when they come up; texts for a box that does not exist are
// dropped. There is one overlay for the whole run: the first session manager pushes it.

#include "engine/core/engine_services.h"
#include "engine/core/game_object.h"
#include "engine/core/session.h"
#include "engine/image/surface_desc.h"

#include <cstdint>

class CFont;
class CUIElement;
class CUIManager;
class CUITextField;

class CMessageManager : public CUIActionLayer, public CMessageOverlay {
public:
    // The id every text box carries.
    static constexpr int kTextBoxId = 666;

    // Registers itself as the overlay when none is registered.
    CMessageManager();
    // Clears the registration when it holds it; the boxes go with the widget manager.
    ~CMessageManager() override;
    const char* GetName() override { return "<Message Manager>"; }

    // The manager takes the element over; returns its index (the child count - 1), -1 when
    // there is nothing to add.
    int AddElement(CUIElement* element);
    // A text box over area (edges inclusive) with that font, line capacity and line lifetime
    // (seconds; 0 keeps lines): left-aligned, word-wrapped, shown at once. Returns its index.
    int AddTextBox(ImageRect area, CFont* font, int lineCapacity, float lifetimeSeconds);
    // Appends the text to box boxIndex; a line ends where the text has a line break. Null or
    // empty texts, boxes that do not exist and elements that are no text field are ignored.
    void AddMessage(const char* text, std::int32_t boxIndex) override;
    // Empties the box, keeping its capacity; same index rules.
    void ClearBox(std::int32_t boxIndex);
    void ClearAllBoxes() override;
    void RemoveAllBoxes() override;
    int GetBoxCount() const;
    // The box as a text field, or null.
    CUITextField* GetBox(std::int32_t boxIndex) const;

    // Ticks the boxes (lines expire), then moves the overlay back to the top of the layer
    // stack when another layer was pushed above it.
    void Update(float seconds) override;
    // The overlay only shows: the pointer and the keys are for the screens below it.
    void PointerUpdate(std::int32_t x, std::int32_t y, bool buttonDown) override;
    void HandleInput(const InputEvent* event) override;
    // Draws the boxes over the screens; with no box it leaves the frame alone.
    void Render(CSceneRendererInterface* renderer, PixelBufferDesc** locked) override;

    CUIManager* Manager() const;

    std::uint8_t keepOnTop = 1;
};

// Makes the first session manager create the overlay (EngineServices::createMessageOverlay).
void InstallMessageManagerCreator(EngineServices& services);
