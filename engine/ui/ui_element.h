#pragma once
// The base of every widget: an id chosen by the screen, a state that every widget class reads
// the same way, a link in its manager's ring and the hover-help text.

#include <cstdint>
#include <string>

struct SurfaceDesc;
class CArtsetSprite;

// Element states.
enum UIState : std::int32_t {
    UI_HIDDEN = 0,
    UI_NORMAL = 1,
    UI_HOVER = 2,
    UI_PRESSED = 3,
    UI_PRESSED_ACTIVE = 4, // pressed again while activated
    UI_ACTIVATED = 5,      // clicked and not yet acknowledged; input focus for fields and lists
    UI_ACTIVATED_HOVER = 6,
    UI_DISABLED = 7, // also a text field whose input ended with Enter
    UI_DISABLED_HOVER = 8,
};

// Hover help shows from this many consecutive hover updates on...
constexpr std::int32_t kHoverHelpFirst = 11;
// ...and is no longer refreshed from this one on.
constexpr std::int32_t kHoverHelpEnd = 200;

class CUIElement {
public:
    CUIElement() = default;
    CUIElement(const CUIElement&) = delete;
    CUIElement& operator=(const CUIElement&) = delete;

    // Own id when own state equals state, else -1.
    virtual int GetIdIfState(int state);
    virtual bool IsActivated();
    // (x, y) is added to the element's own position.
    virtual void Draw(SurfaceDesc* target, int x, int y) = 0;
    // Sets the state when the id is own; returns own id.
    virtual int SetStateIfId(int id, int state);
    // Pointer in screen pixels and the left button; the base runs the hover help.
    virtual void Update(int x, int y, bool buttonDown);
    // One typed key: the virtual-key code and the character it produced (0 for none).
    virtual void HandleKey(int virtualKey, char ch) = 0;
    virtual void Tick(float milliseconds) = 0;
    virtual void SetEnabled(bool flag);
    // Hands the activation on to the next element of the ring.
    virtual void ActivateNext();
    virtual ~CUIElement() = default;

    std::int32_t id = -1;
    std::int32_t state = UI_NORMAL;
    CUIElement* next = nullptr; // set by the manager; null outside one
    std::uint8_t enabled = 1;
    std::int32_t hoverCount = 0;
    std::string helpText;
};

// A picture that takes no input; its sprite belongs to the art set.
class CUISprite : public CUIElement {
public:
    CUISprite() = default;
    CUISprite(int id, CArtsetSprite* sprite, int x, int y, bool doubleSize = false);

    void Draw(SurfaceDesc* target, int x, int y) override;
    void Update(int, int, bool) override {}
    void HandleKey(int, char) override {}
    // Runs the sprite's animation.
    void Tick(float milliseconds) override;
    // Copies x, y into the sprite's position.
    void SetPosition();

    CArtsetSprite* sprite = nullptr;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint8_t doubleSize = 0;
};
