/*
 * Keeps lines of text and works out which of them show, which one is selected and where the
 * highlight sits. Appended text is wrapped to the rectangle's width, while added lines are stored
 * as they come. Update turns a press into a line index by adding firstVisible to the row, and
 * PlaceHighlight subtracts it again to find the row. The scrolling list tells its bar how far it
 * can scroll whenever text is added, and in Update reads firstVisible back from the bar's position
 * after the base has handled the press.
 */
#include "engine/ui/ui_list_box.h"

#include "engine/core/debug.h"
#include "engine/ui/art_set.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_scroll_bar.h"

#include <algorithm>
#include <cmath>

// A press that begins over a hovered element activates it at once. If the pointer arrives with the
// button already down, normal goes to pressed, and activation waits for the release inside. States
// without a case here, such as disabled, fall back to normal on a press anywhere.
int FocusStateAfterPointer(int state, bool inside, bool buttonDown) {
    switch (state) {
        case UI_NORMAL:
            return inside ? (buttonDown ? UI_PRESSED : UI_HOVER) : state;
        case UI_HOVER:
            return !inside ? UI_NORMAL : (buttonDown ? UI_ACTIVATED : state);
        case UI_PRESSED:
            return !inside ? UI_NORMAL : (!buttonDown ? UI_ACTIVATED : state);
        case UI_ACTIVATED:
            return !inside && buttonDown ? UI_NORMAL : state;
        default:
            return buttonDown ? UI_NORMAL : state;
    }
}

CUIListBox::CUIListBox(int id_, CFont* font_, CArtsetSprite* highlight_, int left, int top, int right, int bottom,
                       int lineSpacing, int indentX_, int offsetY_)
    : highlight(highlight_), font(font_), indentX(indentX_), offsetY(offsetY_) {
    id = id_;
    state = UI_ACTIVATED;
    enabled = 0;
    if (!font)
        DebugPrintf("CUIListBox: list %d has no font\n", id);
    // A refused font measures 0 and a spacing may be negative: rows are divided by it.
    lineHeight = std::max(1, (font ? font->GetLineHeight() : 0) + lineSpacing);
    // The height counts both edges: top 0, bottom 104 and a line height of 10 give 105, the
    // remainder 5 is cut off, and bottom 99 leaves exactly ten rows.
    bottom -= (bottom - top + 1) % lineHeight;
    rect = ImageRect{left, top, right, bottom};
    if (highlight)
        highlight->SetClip(rect);
}

void CUIListBox::Clear() {
    lines.clear();
    scrollOffset = 0.0f;
    selectedIndex = -2;
}

// The pointer leads into the stored line, so it must not be kept across a change to the lines.
const char* CUIListBox::GetSelectedText() const {
    return IsLineIndex(selectedIndex) ? lines[selectedIndex].c_str() : nullptr;
}

void CUIListBox::PlaceHighlight() {
    if (highlight)
        highlight->SetPosition(static_cast<float>(rect.left),
                               static_cast<float>(rect.top + (selectedIndex - firstVisible) * lineHeight));
}

// The show flag can turn the highlight on but not off; passing false leaves showSelection as it
// was. In an empty list any index from 0 up is clamped to -1, which hides the highlight.
void CUIListBox::SetSelection(int index, bool show) {
    selectedIndex = index;
    if (show)
        showSelection = 1;
    if (selectedIndex > GetLineCount() - 1)
        selectedIndex = GetLineCount() - 1;
    if (selectedIndex < 0) {
        showSelection = 0;
        return;
    }
    PlaceHighlight();
}

void CUIListBox::AddLine(const char* text) {
    lines.push_back(std::string(text ? text : "") + "\n");
}

// The virtual AddLine is used so that a scrolling list also updates its range. For money, 250
// becomes "$250" and -5 becomes "$NEG".
void CUIListBox::AddNumberLine(int value, bool money) {
    std::string text = money ? "$" : "";
    text += value < 0 ? "NEG" : std::to_string(value);
    AddLine(text.c_str());
}

void CUIListBox::AppendText(const char* text) {
    if (lines.empty())
        lines.emplace_back();
    lines.back() += text ? text : "";
    if (!font)
        return;
    const int width = rect.right - rect.left + 1;
    WrapLastLine(lines, *font, width, width);
}

// GetWrapIndex gives the index of the last character to keep, or a negative value for no break.
// With "abcd efgh" and an index of 4, the first line takes five characters, "abcd ", and measuring
// goes on from "efgh". The list must hold at least one line on entry. A cut right after the final
// character leaves an empty last line, which DrawLines skips.
void WrapLastLine(std::vector<std::string>& lines, CFont& font, int firstWidth, int width) {
    // The rest of the text is a suffix of the whole, so it is measured in place rather than
    // copied once per cut; each cut moves the start on, so the loop ends.
    std::string whole = std::move(lines.back());
    lines.pop_back();
    std::size_t start = 0;
    int k = font.GetWrapIndex(whole.c_str(), firstWidth);
    while (k >= 0 && start + static_cast<std::size_t>(k) < whole.size()) {
        lines.push_back(whole.substr(start, static_cast<std::size_t>(k) + 1));
        start += static_cast<std::size_t>(k) + 1;
        k = font.GetWrapIndex(whole.c_str() + start, width);
    }
    if (start == 0)
        lines.push_back(std::move(whole));
    else
        lines.push_back(whole.substr(start));
}

// The constructor clears enabled, so the highlight does not animate until SetEnabled(true).
void CUIListBox::Tick(float milliseconds) {
    if (state == UI_ACTIVATED && enabled && highlight)
        highlight->Advance(milliseconds);
}

void CUIListBox::Update(int px, int py, bool buttonDown) {
    if (state == UI_HIDDEN)
        return;
    const bool inside = px >= rect.left && px < rect.right && py >= rect.top && py < rect.bottom;
    if (inside && buttonDown) {
        const int row = static_cast<int>((static_cast<float>(py - rect.top) + scrollOffset) / lineHeight);
        // The row is compared with the line count alone; SetSelection clamps what results.
        if (row < GetLineCount()) {
            SetSelection(firstVisible + row, false);
            showSelection = 1;
        }
    }
    state = FocusStateAfterPointer(state, inside, buttonDown);
}

void CUIListBox::Draw(SurfaceDesc* target, int x, int y) {
    if (state == UI_HIDDEN)
        return;
    if (background)
        background->Draw(target, x, y, false);
    if (highlight && showSelection && IsLineIndex(selectedIndex)) {
        // Placed again on each draw because firstVisible may have changed since the selection was
        // made.
        PlaceHighlight();
        highlight->Draw(target, x, y, false);
    }
    DrawLines(target, x, y);
}

void CUIListBox::DrawLines(SurfaceDesc* target, int x, int y) {
    if (!font)
        return;
    const int first = std::max(0, static_cast<int>(scrollOffset) / lineHeight) + firstVisible;
    const int last = std::min(first + VisibleRows() - 1, GetLineCount() - 1);
    const ImageRect clip{rect.left + x, rect.top + y, rect.right + x, rect.bottom + y};
    int ty = rect.top + offsetY;
    for (int i = std::max(first, 0); i <= last; ++i) {
        const std::string& line = lines[i];
        if (line.empty())
            continue; // uses no row
        const int w = font->GetTrimmedWidth(line.c_str(), -1, false);
        int dx = indentX;
        if (alignment == 1)
            dx = (rect.right - rect.left - w) / 2;
        else if (alignment == 2)
            dx = rect.right - rect.left - indentX - w;
        font->DrawTextLine(target, rect.left + dx + x, ty + y, line.c_str(), clip, -1);
        ty += lineHeight;
    }
}

// ---- with a scroll bar ----

CUIScrollListBox::CUIScrollListBox(int id_, CFont* font_, CArtsetSprite* highlight_, int left, int top, int right,
                                   int bottom, int lineSpacing, int barX, int barY, CArtsetSprite* downArrow,
                                   CArtsetSprite* upArrow, CArtsetSprite* track, CArtsetSprite* thumb, int indentX_,
                                   int offsetY_)
    : CUIListBox(id_, font_, highlight_, left, top, right, bottom, lineSpacing, indentX_, offsetY_) {
    // Sound -1 is no sound.
    scrollBar = new CUIVertScrollBar(barX, barY, downArrow, upArrow, track, thumb, -1, -1, -1);
}

CUIScrollListBox::~CUIScrollListBox() {
    delete scrollBar;
}

// Goes negative while the lines do not fill the area: 9 lines in 12 rows give -3. Update turns
// that into a firstVisible of 0.
void CUIScrollListBox::LinesChanged() {
    maxFirstVisible = GetLineCount() - VisibleRows();
    scrollBar->SetStepCount(maxFirstVisible);
}

void CUIScrollListBox::AddLine(const char* text) {
    CUIListBox::AddLine(text);
    LinesChanged();
}

void CUIScrollListBox::AppendText(const char* text) {
    CUIListBox::AppendText(text);
    LinesChanged();
}

void CUIScrollListBox::Tick(float milliseconds) {
    CUIListBox::Tick(milliseconds);
    scrollBar->Tick(milliseconds);
}

void CUIScrollListBox::Draw(SurfaceDesc* target, int x, int y) {
    if (state == UI_HIDDEN)
        return;
    CUIListBox::Draw(target, x, y);
    scrollBar->Draw(target, x, y);
}

void CUIScrollListBox::Update(int px, int py, bool buttonDown) {
    if (state == UI_HIDDEN)
        return;
    // The base goes first, so a press is matched against the firstVisible in force before the bar
    // moves it.
    CUIListBox::Update(px, py, buttonDown);
    scrollBar->Update(px, py, buttonDown);
    const double v = scrollBar->GetPosition() * maxFirstVisible + 0.5;
    firstVisible = v <= 0.0 ? 0 : static_cast<int>(std::floor(v));
    // Holding the button may be dragging the bar, so the highlight is moved to fit the new
    // firstVisible.
    if (buttonDown && showSelection)
        SetSelection(selectedIndex, false);
}
