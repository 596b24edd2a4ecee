#pragma once
// The general text element: entry fields, read-only texts filled line by line, and message
// boxes whose text appears character by character and scrolls away on its own. It keeps a
// bounded list of lines numbered from firstLine on, word-wraps appends, edits the line under
// a caret and draws only the lines inside its area.

#include "engine/image/surface_desc.h"
#include "engine/ui/ui_element.h"

#include <cstdint>
#include <string>
#include <vector>

class CFont;

class CUITextField : public CUIElement {
public:
    // area: all edges inclusive. Starts unfocused (state 1) with typing disabled.
    CUITextField(int id, CFont* font, CArtsetSprite* caret, ImageRect area);

    void Draw(SurfaceDesc* target, int ox, int oy) override;
    // A press inside puts the caret on the line under the pointer.
    void Update(int x, int y, bool buttonDown) override;
    // Only while focused (state 5) and editable.
    void HandleKey(int virtualKey, char ch) override;
    // Caret animation, the newline timer, the reveal and the scrolling.
    void Tick(float milliseconds) override;

    // Empties the lines and sets the capacity; line numbers go on from firstLine.
    void Clear(int maxLines);
    // Leaves one empty line.
    void ClearLines();
    void AppendText(const char* text);
    void AppendLine(const char* text);
    void SetLineNumber(int value, int index, bool money);
    void SetLineText(const char* text, int index);
    // By index into the kept lines; "" out of range.
    const char* GetLineText(int index) const;
    const char* GetCurrentLineText() const;
    // By absolute line number; 0 for a line not kept.
    int GetLineLength(int lineNumber) const;
    void SetCurrentLine(int lineNumber);
    void SetFinishOnEnter() { finishOnEnter = 1; }
    void SetRevealRate(float charactersPerSecond);
    void SetScrollSpeed(float pixelsPerSecond) { scrollSpeed = pixelsPerSecond; }

    int GetLineCount() const { return static_cast<int>(lines.size()); }
    // Absolute number of the last kept line.
    int LastLine() const { return firstLine + GetLineCount() - 1; }

    CArtsetSprite* caret = nullptr;
    CFont* font = nullptr;
    CArtsetSprite* background = nullptr;
    std::int32_t alignment = 0;  // 0 left, 1 centred, 2 right
    std::int32_t lineHeight = 1; // never below 1
    ImageRect area;
    std::uint8_t finishOnEnter = 0;
    std::uint8_t editable = 1;
    std::uint8_t keepCase = 0;
    std::int32_t maxChars = 0; // 0: no limit
    std::uint8_t noWrap = 0;
    std::vector<std::string> lines{std::string()};
    std::int32_t firstLine = 0;
    std::int32_t maxLines = 1;
    float scrollY = 0.0f;
    std::uint8_t smoothScroll = 1;
    float scrollSpeed = 0.0f;     // pixels per second; 0: off
    float newlineInterval = 0.0f; // seconds; 0: off
    float newlineTimer = 0.0f;
    std::int32_t caretLine = 0;
    std::int32_t caretColumn = 0;
    float revealRate = -1.0f; // characters per second; -1: all at once
    float revealInterval = 0.0f;
    std::int32_t revealLine = 0;
    std::int32_t revealColumn = 0;
    float revealTime = 0.0f;
    std::uint8_t digitsOnly = 0;
    std::uint8_t keepCaretVisible = 1;

private:
    std::string* Line(int lineNumber);
    const std::string* Line(int lineNumber) const;
    // The caret column, a column past the line's end counting as its end.
    int CaretColumnOn(const std::string& line) const;
    void TypeCharacter(char ch);
    void LimitScroll();
    bool Focused() const { return state == UI_ACTIVATED && enabled; }
    int AreaWidth() const { return area.right - area.left; }
    // The line's offset for the alignment, moved to keep the caret inside when asked.
    float LineOffset(int width, int caretWidth) const;
};

// Converts a wide text for a code page (1252 or 0 for the program's 8-bit set, 65001 for UTF-8)
// into *out; returns the bytes written with the terminating NUL, or 0 (and "") on failure.
int WideToString(const wchar_t* text, std::string* out, std::uint32_t codePage);
