/*
 * Checks the scrolling text field, the label and the wide-text conversion. Text enters a field
 * through the append calls or HandleKey, Tick moves the reveal, the newline timer and the scroll
 * on, and Draw hands rows to a font. TestFont has a fixed character width and records what it is
 * given, so layout can be checked from that record. Line numbers count on as old lines are
 * dropped: firstLine is the number of the oldest kept line, and caretLine and revealLine use the
 * same count. Clear sets how many lines are kept and comes before any text.
 */
#include "engine/ui/ui_label.h"
#include "engine/ui/ui_text_field.h"
#include "tests/ui/ui_fixtures.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using uitest::TestFont;

constexpr int kBackspace = 0x08, kEnter = 0x0D, kPageUp = 0x21, kPageDown = 0x22, kEnd = 0x23, kHome = 0x24,
              kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28, kDelete = 0x2E, kTab = 0x09;

// A focused entry field with typing allowed, 8-pixel characters in a 200 x 48 area (3 rows).
struct Entry {
    Entry() : field(1, &font, nullptr, ImageRect{10, 20, 209, 67}) {
        field.Clear(10);
        field.state = UI_ACTIVATED;
        field.SetEnabled(true);
    }
    void Type(const std::string& text) {
        for (char c : text)
            field.HandleKey(0, c);
    }
    // Declared before field: members are built in this order, and the field is given a pointer to
    // the font.
    TestFont font;
    CUITextField field;
};

// Five appended lines and the empty one after them have numbers 0 to 5; with three kept, firstLine
// is 3. GetLineText takes an index into the kept lines, while GetLineLength takes the running
// number, so 4 means "five" and its line feed, 5 characters.
TEST(TextField, KeepsTheNewestLinesAndNumbersThemOn) {
    TestFont font;
    CUITextField field(1, &font, nullptr, ImageRect{0, 0, 199, 47});
    field.Clear(3);
    for (const char* t : {"one", "two", "three", "four", "five"})
        field.AppendLine(t);
    EXPECT_EQ(field.lines, (std::vector<std::string>{"four\n", "five\n", ""}));
    EXPECT_EQ(field.firstLine, 3);
    EXPECT_STREQ(field.GetLineText(0), "four\n");
    EXPECT_STREQ(field.GetLineText(3), ""); // out of range
    EXPECT_STREQ(field.GetLineText(-1), "");
    EXPECT_EQ(field.caretLine, 5);
    EXPECT_EQ(field.GetLineLength(4), 5);
    EXPECT_EQ(field.GetLineLength(0), 0); // dropped
    EXPECT_EQ(field.revealLine, 6);       // everything shown at once

    field.Clear(2); // numbering goes on
    EXPECT_EQ(field.firstLine, 3);
    EXPECT_EQ(field.caretLine, 3);
    EXPECT_EQ(field.scrollY, 3 * 16.0f);
    field.AppendText(nullptr);
    field.AppendLine(nullptr);
    EXPECT_EQ(field.lines, (std::vector<std::string>{""}));

    field.Clear(1);
    field.AppendText("a b c d e f g h i j k l m n o p q r s t u v w x y z"); // wraps at 200 px
    EXPECT_EQ(field.lines, (std::vector<std::string>{"n o p q r s t u v w x y z"}));
    EXPECT_EQ(field.firstLine, 4);
}

// A line breaks with the character that crosses its limit: 129 x 8 = 1032 passes 1024, then 13 x 8
// = 104 passes 100, and 8 of the 150 characters are left.
TEST(TextField, NoWrapSparesOnlyTheLineThatReceivesTheText) {
    TestFont font; // 8 pixels a character; the area is 100 wide
    CUITextField field(1, &font, nullptr, ImageRect{0, 0, 99, 47});
    field.Clear(5);
    field.noWrap = 1;
    field.AppendText(std::string(150, 'a').c_str());
    std::vector<std::size_t> lengths;
    for (const std::string& line : field.lines)
        lengths.push_back(line.size());
    // Past 1024 pixels first, then past the area's width.
    EXPECT_EQ(lengths, (std::vector<std::size_t>{129, 13, 8}));
    EXPECT_EQ(field.caretLine, 2);
    EXPECT_EQ(field.caretColumn, 8);
}

// SetLineNumber takes the value, the line index and whether to put a dollar sign in front. The new
// text replaces the whole line, line feed included; an index outside the kept lines changes
// nothing.
TEST(TextField, LinesAreSetAndReadByIndex) {
    Entry e;
    e.field.Clear(3);
    e.field.AppendLine("x");
    e.field.SetLineNumber(1250, 0, true);
    e.field.SetLineNumber(-7, 1, false);
    e.field.SetLineNumber(3, 2, false); // no such line
    e.field.SetLineText("named", 5);
    EXPECT_EQ(e.field.lines, (std::vector<std::string>{"$1250", "-7"}));
    e.field.SetLineText(nullptr, 1);
    EXPECT_STREQ(e.field.GetLineText(1), "");
    e.field.SetCurrentLine(0);
    EXPECT_STREQ(e.field.GetCurrentLineText(), "$1250");
    e.field.SetCurrentLine(9); // not kept: nothing
    EXPECT_EQ(e.field.caretLine, 0);
}

// A maxChars of 0 means no limit. Upper-casing leaves bytes above 127 as they are, and a blank is
// refused at the start of the text but kept later on.
TEST(TextField, TypedCharactersFollowTheFieldsRules) {
    struct Case {
        const char* name;
        std::string keys;
        bool keepCase, digitsOnly;
        int maxChars;
        std::string text;
    } cases[] = {
        {"blank at the start", " a b", false, false, 0, "A B"},
        {"upper-cased", "ab", false, false, 0, "AB"},
        {"case kept", "ab", true, false, 0, "ab"},
        {"digits only", "1x2", false, true, 0, "12"},
        {"eight at most", "abcdefghi", true, false, 8, "abcdefgh"},
        {"tab and 8-bit letters", "\t\xE9\xDF", false, false, 0, "\t\xE9\xDF"},
        {"no character", std::string(1, '\0'), false, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entry e;
        e.field.keepCase = c.keepCase;
        e.field.digitsOnly = c.digitsOnly;
        e.field.maxChars = c.maxChars;
        e.Type(c.keys);
        EXPECT_EQ(e.field.lines[0], c.text);
        EXPECT_EQ(e.field.caretColumn, static_cast<int>(c.text.size()));
    }
    Entry full;
    full.field.maxChars = 8;
    full.Type("ABCDEFGHI");
    full.field.HandleKey(kBackspace, 0); // makes room for one more
    full.Type("XY");
    EXPECT_EQ(full.field.lines[0], "ABCDEFGX");
}

// Backspace removes the character before the caret and Delete the one at it: Home and Right give
// column 1, where Delete takes the B out of ABCDE.
TEST(TextField, EditingKeysMoveTheCaretAndDelete) {
    struct Case {
        const char* name;
        std::vector<int> keys;
        std::string text;
        int column;
    } cases[] = {
        {"backspace", {kBackspace}, "ABCD", 4},
        {"backspace at the start", {kHome, kBackspace}, "ABCDE", 0},
        {"delete at the end", {kDelete}, "ABCDE", 5},
        {"delete in the middle", {kHome, kRight, kDelete}, "ACDE", 1},
        {"left and right stop at the ends", {kHome, kLeft, kEnd, kRight}, "ABCDE", 5},
        {"home, end", {kHome, kRight, kRight, kEnd}, "ABCDE", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Entry e;
        e.Type("abcde");
        for (int k : c.keys)
            e.field.HandleKey(k, 0);
        EXPECT_EQ(e.field.lines[0], c.text);
        EXPECT_EQ(e.field.caretColumn, c.column);
    }

    Entry e; // lines are never joined; a column past the end counts as the end
    // Six lines and the empty one give numbers 0 to 6, all kept as the limit is 10. Page keys move
    // by 3 and stop at the ends: 5 to 2 to 0, then 3, 6 and 6.
    for (const char* t : {"one", "two", "three", "four", "five", "six"})
        e.field.AppendLine(t);
    EXPECT_EQ(e.field.caretLine, 6);
    e.field.HandleKey(kUp, 0);
    EXPECT_EQ(e.field.caretLine, 5);
    EXPECT_EQ(e.field.caretColumn, 0); // unchanged by Up
    e.field.HandleKey(kPageUp, 0);     // 3 rows
    EXPECT_EQ(e.field.caretLine, 2);
    e.field.HandleKey(kPageUp, 0);
    EXPECT_EQ(e.field.caretLine, 0);
    e.field.HandleKey(kUp, 0);
    EXPECT_EQ(e.field.caretLine, 0);
    e.field.HandleKey(kPageDown, 0);
    e.field.HandleKey(kPageDown, 0);
    e.field.HandleKey(kPageDown, 0);
    EXPECT_EQ(e.field.caretLine, 6);
    e.field.HandleKey(kDown, 0);
    EXPECT_EQ(e.field.caretLine, 6);
    e.field.caretLine = 0;
    // The line has 4 characters with its line feed, so column 40 is taken as 4 and Backspace
    // leaves column 3. After Left the X goes in at column 2.
    e.field.caretColumn = 40;
    e.field.HandleKey(kBackspace, 0); // the line feed goes, the next line stays
    EXPECT_EQ(e.field.lines[0], "one");
    EXPECT_EQ(e.field.lines[1], "two\n");
    EXPECT_EQ(e.field.caretColumn, 3);
    e.field.HandleKey(kLeft, 0);
    e.field.HandleKey(0, 'x');
    EXPECT_EQ(e.field.lines[0], "onXe");
}

// Without SetFinishOnEnter the carriage return is stored like other characters. With it, Enter
// adds nothing and disables the field, which then ignores the b.
TEST(TextField, EnterFinishesOnlyWhenAsked) {
    Entry e;
    e.Type("a");
    e.field.HandleKey(kEnter, '\r'); // typed as character 13
    EXPECT_EQ(e.field.lines[0], "A\r");
    e.field.HandleKey(kTab, '\t'); // typed as character 9
    EXPECT_EQ(e.field.lines[0], "A\r\t");
    e.field.SetFinishOnEnter();
    e.field.HandleKey(kEnter, '\r');
    EXPECT_EQ(e.field.state, UI_DISABLED);
    e.field.HandleKey(0, 'b'); // no longer focused
    EXPECT_EQ(e.field.lines[0], "A\r\t");

    Entry locked; // without enabled only the caret moves; without editable nothing
    locked.Type("ab");
    locked.field.SetEnabled(false);
    locked.field.HandleKey(kHome, 0);
    locked.field.HandleKey(kDelete, 0);
    locked.Type("c");
    EXPECT_EQ(locked.field.lines[0], "AB");
    EXPECT_EQ(locked.field.caretColumn, 0);
    locked.field.editable = 0;
    locked.field.HandleKey(kEnd, 0);
    EXPECT_EQ(locked.field.caretColumn, 0);
}

TEST(TextField, RevealShowsCharactersAtItsRate) {
    TestFont font;
    CUITextField field(1, &font, nullptr, ImageRect{0, 0, 199, 47});
    field.Clear(5);
    field.SetRevealRate(16.0f);
    field.AppendText("abcdefghij");
    struct Step {
        int line, column;
        std::string drawn;
    } steps[] = {{0, 4, "abcd"}, {0, 8, "abcdefgh"}, {1, 0, "abcdefghij"}};
    for (const Step& s : steps) {
        field.Tick(250.0f);
        EXPECT_EQ(field.revealLine, s.line);
        EXPECT_EQ(field.revealColumn, s.column);
        font.lines.clear();
        field.Draw(nullptr, 0, 0);
        ASSERT_EQ(font.lines.size(), 1u);
        EXPECT_EQ(font.lines[0].text, s.drawn);
    }
    field.Tick(250.0f); // everything shown: the leftover time goes
    EXPECT_EQ(field.revealTime, 0.0f);

    field.SetRevealRate(-1.0f); // all at once
    field.AppendLine("more");
    field.Tick(1.0f);
    EXPECT_EQ(field.revealLine, field.firstLine + field.GetLineCount());
}

// newlineInterval is in seconds while Tick takes milliseconds, so 4.0 fires once the timer is past
// 4000. The last two ticks add up to 6000, but the append between them sets the timer back, so no
// third line comes.
TEST(TextField, TheNewlineTimerMovesTheTextUpOnceAllIsShown) {
    TestFont font;
    CUITextField field(1, &font, nullptr, ImageRect{0, 0, 199, 47});
    field.Clear(3);
    field.newlineInterval = 4.0f;
    field.AppendText("hello");
    field.Tick(4000.0f); // exactly the interval: not yet
    EXPECT_EQ(field.lines, (std::vector<std::string>{"hello"}));
    field.Tick(1.0f);
    EXPECT_EQ(field.lines, (std::vector<std::string>{"hello\n", ""}));
    EXPECT_EQ(field.newlineTimer, 0.0f);
    field.Tick(3000.0f);
    field.AppendText("x"); // an append restarts the timer
    field.Tick(3000.0f);
    EXPECT_EQ(field.GetLineCount(), 2);
}

TEST(TextField, ScrollingFollowsTheSpeedOrTheRevealedText) {
    TestFont font;
    CUITextField field(1, &font, nullptr, ImageRect{0, 0, 199, 47});
    field.Clear(10);
    for (const char* t : {"a", "b", "c", "d", "e"})
        field.AppendLine(t);
    field.SetScrollSpeed(20.0f);
    // 20 pixels a second for half a second is 10. The huge second tick stops at 96, the height of
    // five lines and the empty one.
    field.Tick(500.0f);
    EXPECT_FLOAT_EQ(field.scrollY, 10.0f);
    field.Tick(100000.0f);
    EXPECT_FLOAT_EQ(field.scrollY, 6 * 16.0f); // limited to the kept lines

    field.SetScrollSpeed(0.0f);
    field.scrollY = 0.0f;
    field.SetRevealRate(1.0f); // the view follows the revealed line
    field.revealLine = 3;
    field.revealColumn = 0;
    field.Tick(10.0f);
    EXPECT_FLOAT_EQ(field.scrollY, (3 + 2) * 16.0f - 47 - 1);

    // Drawn from the scrolled line on, a part row at the bottom included and clipped.
    field.SetRevealRate(-1.0f);
    field.Tick(0.0f);
    field.scrollY = 20.0f; // line 1, 4 pixels up
    font.lines.clear();
    field.Draw(nullptr, 0, 0);
    ASSERT_EQ(font.lines.size(), 4u);
    EXPECT_EQ(font.lines[0].text, "b\n");
    EXPECT_EQ(font.lines[0].y, -4);
    EXPECT_EQ(font.lines[3].y, 44);
    field.smoothScroll = 0;
    font.lines.clear();
    field.Draw(nullptr, 0, 0);
    EXPECT_EQ(font.lines[0].y, 0);
}

// Characters are 10 pixels wide here. A focused line is moved left until the caret fits: 15 x 10 =
// 150 is 50 past a 100-pixel area, so x is 10 - 50 = -40. At column 3 nothing moves.
TEST(TextField, LinesAreAlignedAndShiftedToKeepTheCaretInside) {
    struct Case {
        const char* name;
        int alignment;
        bool focused;
        int column;
        int right; // the area starts at 10
        int x;
    } cases[] = {
        {"centred", 1, false, 0, 110, 10 + 30}, // 101 wide: (100 - 40 + 1) x 0.5 = 30.5
        {"right", 2, false, 0, 110, 10 + 61},   // 100 - 40 + 1
        {"left", 0, false, 0, 110, 10},
        {"caret far right", 0, true, 15, 109, 10 - 50}, // the caret 150 px into a 100 px area
        {"caret inside", 0, true, 3, 109, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFont font(16, 10);
        CUITextField field(1, &font, nullptr, ImageRect{10, 0, c.right, 47});
        field.Clear(3);
        field.alignment = c.alignment;
        field.noWrap = 1;
        field.AppendText(c.focused ? "abcdefghijklmnopqrst" : "abcd");
        // Set after the append, which leaves the caret at the end of the text.
        field.caretColumn = c.column;
        if (c.focused) {
            field.state = UI_ACTIVATED;
            field.SetEnabled(true);
        }
        field.Draw(nullptr, 0, 0);
        ASSERT_EQ(font.lines.size(), 1u);
        EXPECT_EQ(font.lines[0].x, c.x);
    }
}

// The row is the distance from the top edge over the line height: (37 - 20) / 16 gives 1, (67 -
// 20) / 16 gives 2. Focus comes with the release, and a press outside the rectangle, such as x 210
// with a right edge of 209, takes it away.
TEST(TextField, APressPutsTheCaretOnTheLineUnderThePointer) {
    Entry e;
    e.field.AppendLine("one"); // "one\n" and an empty line
    e.field.state = UI_NORMAL;
    e.field.Update(50, 37, true); // row 1
    EXPECT_EQ(e.field.caretLine, 1);
    EXPECT_EQ(e.field.state, UI_PRESSED);
    e.field.Update(50, 37, false);
    EXPECT_EQ(e.field.state, UI_ACTIVATED);
    e.field.Update(50, 67, true); // row 2: past the lines
    EXPECT_EQ(e.field.caretLine, 1);
    e.field.Update(209, 67, true); // the edges are inside
    EXPECT_EQ(e.field.state, UI_ACTIVATED);
    e.field.Update(210, 67, true);
    EXPECT_EQ(e.field.state, UI_NORMAL);
}

TEST(TextField, TheCaretSpriteFollowsTheCaret) {
    uitest::TestArtset set({{"Caret", {uitest::FrameSpec{{0, 0, 1, 13}, 100.0f, 2, 14, 0x7FFF}}}});
    ASSERT_TRUE(set.loaded);
    TestFont font;
    CArtsetSprite* caret = set.Sprite("Caret");
    CUITextField field(1, &font, caret, ImageRect{10, 20, 209, 67});
    field.Clear(5);
    for (const char* t : {"one", "two"})
        field.AppendLine(t);
    field.AppendText("three");
    field.caretLine = 1;
    field.caretColumn = 2;
    field.state = UI_ACTIVATED;
    field.SetEnabled(true);
    std::vector<std::uint16_t> pixels(240 * 80, 0);
    SurfaceDesc target{reinterpret_cast<std::uint8_t*>(pixels.data()), 240, 80, 480, 15};
    field.Draw(&target, 0, 0);
    EXPECT_EQ(caret->x, 10.0f + 16.0f);
    EXPECT_EQ(caret->y, 20.0f + 16.0f);
    field.HandleKey(kDown, 0);
    field.Draw(&target, 0, 0);
    EXPECT_EQ(caret->x, 10.0f + 16.0f); // the column stays
    EXPECT_EQ(caret->y, 20.0f + 32.0f);

    caret->x = caret->y = 0.0f; // unfocused: no caret drawn or moved
    field.state = UI_NORMAL;
    field.Draw(&target, 0, 0);
    EXPECT_EQ(caret->y, 0.0f);
}

// Without a font, text has no measurable width, so 16 characters stay on one line in a 100-pixel
// area, and the line height falls back to 1 instead of 0.
TEST(TextField, AFieldWithoutAFontKeepsItsTextAndDrawsNothing) {
    CUITextField field(1, nullptr, nullptr, ImageRect{0, 0, 99, 0});
    EXPECT_EQ(field.lineHeight, 1);
    field.Clear(2);
    field.AppendText("no font, no wrap");
    field.Draw(nullptr, 0, 0);
    field.Tick(16.0f);
    EXPECT_STREQ(field.GetLineText(0), "no font, no wrap");
}

// The clip is the label's rectangle moved by the draw offset: left 10 + 5 = 15, bottom 20 + 16 + 6
// = 42. The record is not emptied, so a count of 1 at the end shows that the hidden label and the
// one without text drew nothing.
TEST(Label, DrawsItsTextInItsRectangle) {
    TestFont font;
    CUILabel label(1, &font, "Options", 10, 20, 100, 16);
    label.Draw(nullptr, 5, 6);
    ASSERT_EQ(font.lines.size(), 1u);
    EXPECT_EQ(font.lines[0].text, "Options");
    EXPECT_EQ(font.lines[0].clip.left, 15);
    EXPECT_EQ(font.lines[0].clip.bottom, 20 + 16 + 6);
    label.state = UI_HIDDEN;
    label.Draw(nullptr, 0, 0);
    CUILabel none(2, &font, nullptr, 0, 0, 10, 10);
    none.Draw(nullptr, 0, 0);
    EXPECT_EQ(font.lines.size(), 1u);
}

// The result counts the bytes written with the closing zero: "abc" gives 4 and an empty text 1,
// which keeps 0 free for failure. In UTF-8 three accented letters take 6 bytes plus 1.
TEST(WideText, ConvertsForTheWesternSetAndUtf8) {
    struct Case {
        const wchar_t* text;
        std::uint32_t codePage;
        std::string out;
        int written;
    } cases[] = {
        {L"abc", 1252, "abc", 4},
        {L"\u00e9\u00df\u00f1", 1252, "\xE9\xDF\xF1", 4},
        {L"\u20ac", 1252, "\x80", 2},
        {L"\u65e5", 1252, "?", 2},                                     // the set has no such character
        {L"\u00e9\u00df\u00f1", 65001, "\xC3\xA9\xC3\x9F\xC3\xB1", 7}, // longer than twice the length
        {L"\u65e5\u672c", 65001, "\xE6\x97\xA5\xE6\x9C\xAC", 7},
        {L"\U0001F600", 65001, "\xF0\x9F\x98\x80", 5},
        {L"", 65001, "", 1},
        {L"abc", 932, "", 0}, // a code page we do not have
    };
    for (const Case& c : cases) {
        // Starts non-empty so that a failed conversion has to clear it.
        std::string out = "old";
        EXPECT_EQ(WideToString(c.text, &out, c.codePage), c.written) << c.codePage;
        EXPECT_EQ(out, c.out);
    }
    std::string out = "old";
    EXPECT_EQ(WideToString(nullptr, &out, 1252), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(WideToString(L"x", nullptr, 1252), 0);
}

} // namespace
