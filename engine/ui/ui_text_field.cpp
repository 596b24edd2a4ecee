/*
 * Holds, edits and draws a scrolling text of several lines. Lines have running numbers: firstLine
 * is the number of lines[0] and rises as old lines are dropped, so the caret, the reveal and the
 * scroll offset keep pointing at the same text. AppendText adds text at the end, Tick reveals it
 * by and by and moves the view, and Draw shows the rows in view up to the revealed character.
 * Update sets the focus and the caret line, and HandleKey edits only while the field is activated.
 * WideToString at the end converts wide text to bytes and stands apart from the field.
 */
#include "engine/ui/ui_text_field.h"

#include "engine/core/debug.h"
#include "engine/ui/art_set.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_list_box.h"
#include "platform/system/charset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
enum : int {
    kKeyBackspace = 0x08,
    kKeyEnter = 0x0D,
    kKeyPageUp = 0x21,
    kKeyPageDown = 0x22,
    kKeyEnd = 0x23,
    kKeyHome = 0x24,
    kKeyLeft = 0x25,
    kKeyUp = 0x26,
    kKeyRight = 0x27,
    kKeyDown = 0x28,
    kKeyInsert = 0x2D,
    kKeyDelete = 0x2E,
};
} // namespace

CUITextField::CUITextField(int id_, CFont* font_, CArtsetSprite* caret_, ImageRect area_)
    : caret(caret_), font(font_), area(area_) {
    id = id_;
    // Typing and deleting are refused until the field is enabled; the caret keys work without it.
    enabled = 0;
    if (!font)
        DebugPrintf("CUITextField: field %d has no font\n", id);
    // A refused font measures 0: rows are divided by it.
    lineHeight = std::max(1, font ? font->GetLineHeight() : 0);
}

// Takes a running number, not an index: with firstLine 5 and three lines, 6 is lines[1], while 4
// and 8 give null. The pointer holds only until lines are added or dropped.
std::string* CUITextField::Line(int lineNumber) {
    const int i = lineNumber - firstLine;
    return i >= 0 && i < GetLineCount() ? &lines[i] : nullptr;
}

const std::string* CUITextField::Line(int lineNumber) const {
    const int i = lineNumber - firstLine;
    return i >= 0 && i < GetLineCount() ? &lines[i] : nullptr;
}

// The caret column is not shortened when the caret moves to a shorter line, so it has to be
// limited wherever it is used as an index.
int CUITextField::CaretColumnOn(const std::string& line) const {
    return std::clamp(caretColumn, 0, static_cast<int>(line.size()));
}

void CUITextField::ClearLines() {
    // One empty line remains, as code such as lines.back() needs at least one.
    lines.assign(1, std::string());
}

void CUITextField::Clear(int capacity) {
    ClearLines();
    maxLines = std::max(1, capacity);
    // The reserve stops at 4096 lines, so a huge capacity doesn't take its memory up front.
    lines.reserve(static_cast<std::size_t>(std::min(maxLines, 4096)) + 1);
    caretLine = firstLine;
    caretColumn = 0;
    revealLine = firstLine;
    revealColumn = 0;
    // firstLine is not reset, so the top of the text isn't 0: with firstLine 5 and rows of 10
    // pixels it is 50.
    scrollY = static_cast<float>(firstLine * lineHeight);
}

// The lower end is one row past the last line, so the text may scroll out of view completely. With
// firstLine 5, three lines and rows of 10 pixels, the range is 50 to 80.
void CUITextField::LimitScroll() {
    scrollY = std::clamp(scrollY, static_cast<float>(firstLine * lineHeight),
                         static_cast<float>((firstLine + GetLineCount()) * lineHeight));
}

// The text continues the last line, which is then wrapped and may become several. Without a font
// nothing is wrapped, and a newline stays inside the line.
void CUITextField::AppendText(const char* text) {
    if (!text)
        return;
    if (lines.empty())
        lines.emplace_back();
    lines.back() += text;
    if (font) {
        // Only the line that receives the text is spared the area width.
        const int areaWidth = area.right - area.left + 1;
        WrapLastLine(lines, *font, noWrap ? 1024 : areaWidth, areaWidth);
    }
    if (GetLineCount() > maxLines) {
        // The oldest lines go in one step; the caret and the reveal keep to the lines left.
        const int surplus = GetLineCount() - maxLines;
        lines.erase(lines.begin(), lines.begin() + surplus);
        // Lines that remain keep their numbers: with 103 lines from number 5 and room for 100,
        // three go and number 8 becomes lines[0].
        firstLine += surplus;
        if (caretLine < firstLine) {
            caretLine = firstLine;
            caretColumn = 0;
        }
        if (revealLine < firstLine) {
            revealLine = firstLine;
            revealColumn = 0;
        }
    }
    // Must follow the change of firstLine, as the top of the range has moved down with it.
    LimitScroll();
    caretLine = LastLine();
    caretColumn = static_cast<int>(lines.back().size());
    // Without a reveal rate the new text shows at once. With one, the reveal goes on from where it
    // was; text added to a line already passed shows in full.
    if (revealInterval == 0.0f)
        revealLine = firstLine + GetLineCount();
    // Restarted by every append, so newlineInterval measures the time since the last text.
    newlineTimer = 0.0f;
}

void CUITextField::AppendLine(const char* text) {
    if (!text)
        return;
    AppendText(text);
    AppendText("\n");
}

// The index counts from the oldest line still held, unlike the running numbers of SetCurrentLine.
// The new text replaces the line and is not wrapped.
void CUITextField::SetLineNumber(int value, int index, bool money) {
    if (index < 0 || index >= GetLineCount())
        return;
    // The longest result, "$-2147483648", has 12 characters and fits with its NUL.
    char text[16];
    std::snprintf(text, sizeof text, money ? "$%i" : "%i", value);
    lines[index] = text;
}

void CUITextField::SetLineText(const char* text, int index) {
    if (index >= 0 && index < GetLineCount())
        lines[index] = text ? text : "";
}

const char* CUITextField::GetLineText(int index) const {
    return index >= 0 && index < GetLineCount() ? lines[index].c_str() : "";
}

const char* CUITextField::GetCurrentLineText() const {
    const std::string* line = Line(caretLine);
    return line ? line->c_str() : "";
}

int CUITextField::GetLineLength(int lineNumber) const {
    const std::string* line = Line(lineNumber);
    return line ? static_cast<int>(line->size()) : 0;
}

void CUITextField::SetCurrentLine(int lineNumber) {
    if (Line(lineNumber))
        caretLine = lineNumber;
}

void CUITextField::SetRevealRate(float charactersPerSecond) {
    revealRate = charactersPerSecond;
    // An interval of 0 stands for no gradual reveal, which is what AppendText tests. A rate of 20
    // gives 0.05 seconds a character.
    revealInterval = charactersPerSecond > 0.0f ? 1.0f / charactersPerSecond : 0.0f;
}

void CUITextField::TypeCharacter(char ch) {
    std::string* line = Line(caretLine);
    if (!line)
        return;
    // A limit of 0 or less means none. It counts the bytes of the line.
    if (maxChars > 0 && static_cast<int>(line->size()) >= maxChars)
        return;
    if (ch == 0)
        return;
    const int column = CaretColumnOn(*line);
    // A line can't be given a leading space by typing.
    if (ch == ' ' && column == 0)
        return;
    if (!keepCase && ch >= 'a' && ch <= 'z')
        ch = static_cast<char>(ch - 'a' + 'A');
    if (digitsOnly && (ch < '0' || ch > '9'))
        return;
    // Typed text is not wrapped, so the line may grow wider than the area; LineOffset can then
    // keep the caret in view.
    line->insert(line->begin() + column, ch);
    caretColumn = column + 1;
}

void CUITextField::HandleKey(int virtualKey, char ch) {
    if (state != UI_ACTIVATED || !editable)
        return;
    std::string* line = Line(caretLine);
    const int length = line ? static_cast<int>(line->size()) : 0;
    // The rows that fit completely: an area from 0 to 99 with rows of 12 pixels gives 8. The
    // constructor keeps lineHeight at 1 or more for divisions like this.
    const int page = (area.bottom - area.top + 1) / lineHeight;
    switch (virtualKey) {
        case kKeyPageUp:
            caretLine = std::max(caretLine - page, firstLine);
            break;
        case kKeyPageDown:
            caretLine = std::max(std::min(caretLine + page, LastLine()), firstLine);
            break;
        case kKeyEnd:
            caretColumn = length;
            break;
        case kKeyHome:
            caretColumn = 0;
            break;
        case kKeyLeft:
            // Limited first, so one press moves the caret visibly: column 10 on a line of 4
            // characters becomes 4, then 3.
            caretColumn = std::min(caretColumn, length);
            if (caretColumn > 0)
                --caretColumn;
            break;
        // Up and Down leave the column alone, so the caret finds its old column again after
        // passing a shorter line.
        case kKeyUp:
            if (caretLine > firstLine)
                --caretLine;
            break;
        case kKeyRight:
            if (caretColumn < length)
                ++caretColumn;
            break;
        case kKeyDown:
            if (caretLine < LastLine())
                ++caretLine;
            break;
        case kKeyInsert:
            break;
        case kKeyDelete:
        case kKeyBackspace: {
            if (!enabled || !line)
                break;
            int column = std::min(caretColumn, length);
            // Delete is a backspace from one column further right. In "abc" with the caret at 1,
            // Delete erases "b" and leaves the caret at 1; Backspace erases "a" and moves it to 0.
            if (virtualKey == kKeyDelete) {
                if (column >= length)
                    break;
                ++column;
            }
            if (column > 0) {
                line->erase(static_cast<std::size_t>(column) - 1, 1); // lines are never joined
                caretColumn = column - 1;
            }
            break;
        }
        default:
            if (!enabled)
                break;
            // Leaving the activated state ends the input, as the test at the top then turns
            // further keys away.
            if (virtualKey == kKeyEnter && finishOnEnter)
                state = UI_DISABLED;
            else
                TypeCharacter(ch);
            break;
    }
}

void CUITextField::Update(int px, int py, bool buttonDown) {
    if (state == UI_HIDDEN)
        return;
    const bool inside = px >= area.left && px <= area.right && py >= area.top && py <= area.bottom;
    if (inside && buttonDown) {
        const int row = static_cast<int>((static_cast<float>(py - area.top) + scrollY) / lineHeight);
        if (row < firstLine + GetLineCount())
            caretLine = std::max(row, firstLine);
    }
    state = FocusStateAfterPointer(state, inside, buttonDown);
}

void CUITextField::Tick(float milliseconds) {
    if (state == UI_HIDDEN)
        return;
    const float seconds = milliseconds * 0.001f;
    if (Focused() && caret)
        caret->Advance(milliseconds);

    const int end = firstLine + GetLineCount();
    // Runs only once all text is revealed, so a slow reveal is not pushed on by empty lines.
    if (revealLine == end && newlineInterval > 0.0f) {
        newlineTimer += seconds;
        if (newlineTimer > newlineInterval) {
            newlineTimer = 0.0f;
            AppendText("\n"); // the text moves up by a line
        }
    }

    if (revealRate <= 0.0f) {
        revealLine = firstLine + GetLineCount();
        revealColumn = 0;
    } else if (revealLine < firstLine + GetLineCount()) {
        revealTime += seconds;
        // Only whole characters are shown and the rest of the time is carried over: at a rate of
        // 20, 0.12 seconds show 2 characters and leave 0.02.
        const int n = static_cast<int>(revealTime * revealRate);
        revealTime -= static_cast<float>(n) * revealInterval;
        for (int i = 0; i < n; ++i) {
            ++revealColumn;
            // An empty line also takes one step, since column 1 is already past its length.
            if (revealColumn >= GetLineLength(revealLine)) {
                ++revealLine;
                revealColumn = 0;
                if (revealLine >= firstLine + GetLineCount())
                    break;
            }
        }
    } else {
        // Time spent with nothing to reveal is dropped, or the next text would appear in one
        // burst.
        revealTime = 0.0f;
    }

    // A scroll speed, in pixels per second, takes precedence over following the reveal.
    if (scrollSpeed != 0.0f) {
        scrollY += milliseconds * scrollSpeed * 0.001f;
        LimitScroll();
    } else if (revealRate > 0.0f) {
        // The view follows the revealed text.
        const int shown = std::min(revealLine, LastLine());
        scrollY = static_cast<float>((shown + 2) * lineHeight - area.bottom + area.top - 1);
        LimitScroll();
    }
}

float CUITextField::LineOffset(int width, int caretWidth) const {
    float dx = 0.0f;
    if (alignment == 1)
        dx = static_cast<float>(AreaWidth() - width + 1) * 0.5f;
    else if (alignment == 2)
        dx = static_cast<float>(AreaWidth() - width + 1);
    // The caret overrides the alignment. With AreaWidth() at 99, a left-aligned line and the caret
    // at 130, dx becomes -30 and the caret sits at 100; a caret off the left side is brought to 0.
    if (keepCaretVisible && Focused()) {
        const float c = static_cast<float>(caretWidth);
        if (c + dx < 0.0f)
            dx = -c;
        if (c + dx > static_cast<float>(AreaWidth() + 1))
            dx = static_cast<float>(AreaWidth() + 1) - c;
    }
    return dx;
}

void CUITextField::Draw(SurfaceDesc* target, int ox, int oy) {
    if (state == UI_HIDDEN)
        return;
    if (background)
        background->Draw(target, ox, oy, false);
    if (!font)
        return;

    const int scrolled = static_cast<int>(scrollY);
    const int first = std::max(scrolled / lineHeight, firstLine);
    // The pixels of the top row that are scrolled away: scrollY 53 with rows of 10 gives first 5
    // and sub 3, so drawing starts 3 pixels above the area. Without smooth scrolling the text
    // moves by whole rows.
    const int sub = smoothScroll ? scrolled % lineHeight : 0;
    int rows = (area.bottom - area.top + sub + 1) / lineHeight;
    // Ends the rows at the line being revealed. If that line lies above the view, last falls below
    // first and no row is drawn.
    if (revealLine < first + rows)
        rows = revealLine - first;
    // One row more than fits, so a partly visible bottom row is drawn and clipped.
    const int last = std::min(first + rows, LastLine());
    const ImageRect clip{area.left + ox, area.top + oy, area.right + ox, area.bottom + oy};
    int ty = area.top - sub;
    for (int n = first; n <= last; ++n) {
        const std::string& line = *Line(n);
        if (line.empty()) {
            ty += lineHeight;
            continue;
        }
        const int w = font->GetTrimmedWidth(line.c_str(), static_cast<int>(line.size()), false);
        const int c =
            keepCaretVisible && Focused() ? font->GetTrimmedWidth(line.c_str(), CaretColumnOn(line), true) : 0;
        const float dx = LineOffset(w, c);
        // Only the line being revealed is cut to revealColumn characters; the lines above it pass
        // -1 and are drawn whole.
        const int count = n == last && n == revealLine ? revealColumn : -1;
        font->DrawTextLine(target, static_cast<int>(std::trunc(static_cast<float>(area.left + ox) + dx)), ty + oy,
                           line.c_str(), clip, count);
        ty += lineHeight;
    }

    if (!Focused() || !caret)
        return;
    const std::string* caretText = Line(caretLine);
    const std::string empty;
    const std::string& line = caretText ? *caretText : empty;
    // Uses the same sub and first as the rows above, so the caret stays level with its line while
    // scrolling.
    const int cy = area.top - sub + (caretLine - first) * lineHeight;
    const int w = font->GetTrimmedWidth(line.c_str(), static_cast<int>(line.size()), true);
    const int c = font->GetTrimmedWidth(line.c_str(), CaretColumnOn(line), true);
    const float dx = LineOffset(w, c);
    caret->SetPosition(static_cast<float>(area.left + c + ox) + dx, static_cast<float>(cy + oy));
    caret->DrawAtPosition(target);
}

// ---- wide text ----

namespace {
// Windows code page numbers; Encode treats 0 like 1252.
constexpr std::uint32_t kCodePageDefault = 0;
constexpr std::uint32_t kCodePageWestern = 1252;
constexpr std::uint32_t kCodePageUtf8 = 65001;

// Appends the bytes of one code point; false when the code page can't take the text at all.
bool Encode(char32_t u, std::uint32_t codePage, std::string& out) {
    if (codePage == kCodePageUtf8) {
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
            u = 0xFFFD; // no code point: the replacement character
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
        return true;
    }
    if (codePage == kCodePageWestern || codePage == kCodePageDefault) {
        // Zero from the conversion means no such character, so a real NUL is kept apart and not
        // turned into a question mark.
        const std::uint8_t c = u == 0 ? 0 : platform::UnicodeToCharset(u);
        out += u != 0 && c == 0 ? '?' : static_cast<char>(c); // the set has no such character
        return true;
    }
    return false;
}
} // namespace

// Returns the size in bytes with the terminating NUL, so "ab" gives 3 and an empty text gives 1.
// Zero means a null argument or an unsupported code page; out, if there is one, is then empty.
int WideToString(const wchar_t* text, std::string* out, std::uint32_t codePage) {
    if (!out)
        return 0;
    out->clear();
    if (!text)
        return 0;
    // The first pass finds the size, so no code page can overrun the buffer.
    std::size_t length = 0;
    std::string probe;
    for (const wchar_t* p = text;; ++p) {
        probe.clear();
        if (!Encode(static_cast<char32_t>(*p), codePage, probe)) {
            DebugPrintf("WideToString: code page %u is not supported\n", codePage);
            return 0;
        }
        length += probe.size();
        // Tested after encoding, so the NUL is counted here and written by the second pass.
        if (*p == 0)
            break;
    }
    std::string buffer;
    buffer.reserve(length);
    for (const wchar_t* p = text;; ++p) {
        Encode(static_cast<char32_t>(*p), codePage, buffer);
        if (*p == 0)
            break;
    }
    out->assign(buffer.c_str()); // without the terminating NUL
    return static_cast<int>(length);
}
