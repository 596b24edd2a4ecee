#pragma once
// The container of a screen's widgets: owns them, links them into a ring, forwards pointer,
// keys, time and drawing to them, and reports the activated one by a round-robin poll.

#include "engine/core/engine_services.h"
#include "engine/ui/ui_element.h"

#include <cstdint>
#include <vector>

class CArtset;
class CUIActionLayer;

class CUIManager : public CUIElement {
public:
    // Also rebuilds the blend tables, as every construction does.
    CUIManager();
    ~CUIManager() override;

    // Polls the children round-robin from pollIndex on; state 5 also finds state 6.
    int GetIdIfState(int state) override;
    void Draw(SurfaceDesc* target, int x, int y) override;
    // Reaches every direct child with that id (while enabled); returns own id.
    int SetStateIfId(int id, int state) override;
    // Own hover help always; the children only while input is enabled.
    void Update(int x, int y, bool buttonDown) override;
    void HandleKey(int virtualKey, char ch) override;
    void Tick(float milliseconds) override;
    // Reaches the children only; the manager's own flag stays.
    void SetEnabled(bool flag) override;
    // The first activated child hands its activation on along the ring.
    void ActivateNext() override;
    // Every child neither hidden nor disabled goes back to normal.
    virtual void ResetStates();
    virtual void SetInputBlocked(bool blocked);

    // Takes ownership and links the ring children[0] -> ... -> children[n-1] -> children[0].
    void AddChild(CUIElement* element);
    int GetChildCount() const { return static_cast<int>(children.size()); }
    // The first direct child with that id, or null.
    CUIElement* FindChild(int id);
    int GetActivatedId();
    int GetHoverId();
    void DeleteChildren();

    std::vector<CUIElement*> children;
    std::int32_t pollIndex = 1;
    std::uint8_t redrawActiveButtonsOnTop = 0;
    std::uint8_t inputEnabled = 1;
};

// What an interface layer holds: the screen's manager behind the world's interface.
class CUIManagerService : public CUIManagerInterface {
public:
    void Tick(std::uint32_t milliseconds) override;
    void Update(std::int32_t x, std::int32_t y, bool buttonDown) override;
    void HandleKey(std::int32_t virtualKey, std::int32_t character) override;
    void Draw(const PixelBufferDesc& target, int pixelFormat, std::int32_t x, std::int32_t y) override;

    CUIManager manager;
};

// The creators of CUIManagerService and of the layers' art sets for the world's services.
void InstallUIManagerCreator(EngineServices& services);
// The manager of an interface layer; null when the layer has none of ours.
CUIManager* GetLayerUIManager(CUIActionLayer* layer);
// The art set of an interface layer; null when the layer has none.
CArtset* GetLayerArtset(CUIActionLayer* layer);
