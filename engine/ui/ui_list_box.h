#pragma once
// List boxes: lines of text in one font inside a rectangle, word-wrapped appends and one
// selected line marked by a highlight sprite; the scrolling kind adds a scroll bar that
// chooses the first visible line.

#include "engine/image/surface_desc.h"
#include "engine/ui/ui_element.h"

#include <string>
#include <vector>

class CFont;
class CUIVertScrollBar;

class CUIListBox : public CUIElement {
public:
    // Starts activated (reported like a clicked button) with enabled cleared. The bottom is
    // trimmed so the area holds a whole number of lines.
    CUIListBox(int id, CFont* font, CArtsetSprite* highlight, int left, int top, int right, int bottom, int lineSpacing,
               int indentX, int offsetY);

    void Draw(SurfaceDesc* target, int x, int y) override;
    // A press inside selects the line under the pointer; a press outside takes the focus away.
    void Update(int x, int y, bool buttonDown) override;
    void HandleKey(int, char) override {}
    void Tick(float milliseconds) override;
    // Adds text and a line feed as one new line.
    virtual void AddLine(const char* text);
    // The digits of the value ("NEG" for a negative one), after "$" for money.
    virtual void AddNumberLine(int value, bool money);
    // Appends to the last line and word-wraps it.
    virtual void AppendText(const char* text);
    virtual void DrawLines(SurfaceDesc* target, int x, int y);

    void Clear();
    int GetSelectedIndex() const { return selectedIndex; }
    // The selected line with its line feed; null without a selected line.
    const char* GetSelectedText() const;
    // An index past the last line selects the last one; a negative result hides the highlight.
    void SetSelection(int index, bool show);
    int GetLineCount() const { return static_cast<int>(lines.size()); }
    // Whole rows the area holds.
    int VisibleRows() const { return (rect.bottom - rect.top + 1) / lineHeight; }

    CArtsetSprite* highlight = nullptr;
    CFont* font = nullptr;
    CArtsetSprite* background = nullptr;
    std::int32_t lineHeight = 1; // never below 1
    ImageRect rect;
    std::int32_t indentX = 0;
    std::int32_t offsetY = 0;
    std::vector<std::string> lines;
    float scrollOffset = 0.0f;
    std::int32_t selectedIndex = -2; // -2: none
    std::uint8_t showSelection = 1;
    std::int32_t firstVisible = 0;
    std::int32_t alignment = 0; // 0 left, 1 centred, 2 right

protected:
    bool IsLineIndex(int index) const { return index >= 0 && index < GetLineCount(); }
    void PlaceHighlight();
};

// Word-wraps the last line: the first break for firstWidth, every further one for width; the
// cut-off characters go to new last lines.
void WrapLastLine(std::vector<std::string>& lines, CFont& font, int firstWidth, int width);

// The state a list box or text field takes for the pointer, inside its area or not.
int FocusStateAfterPointer(int state, bool inside, bool buttonDown);

class CUIScrollListBox : public CUIListBox {
public:
    CUIScrollListBox(int id, CFont* font, CArtsetSprite* highlight, int left, int top, int right, int bottom,
                     int lineSpacing, int barX, int barY, CArtsetSprite* downArrow, CArtsetSprite* upArrow,
                     CArtsetSprite* track, CArtsetSprite* thumb, int indentX, int offsetY);
    ~CUIScrollListBox() override;

    void Draw(SurfaceDesc* target, int x, int y) override;
    // The bar's position chooses the first visible line.
    void Update(int x, int y, bool buttonDown) override;
    void Tick(float milliseconds) override;
    void AddLine(const char* text) override;
    void AppendText(const char* text) override;

    void SelectIndex(int index) { SetSelection(index, false); }

    CUIVertScrollBar* scrollBar = nullptr; // owned
    std::int32_t maxFirstVisible = 0;      // line count less the visible rows

private:
    void LinesChanged();
};
