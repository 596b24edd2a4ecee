/*
 * Checks the scroll bar, the list box and the list box joined to a scroll bar by driving them as a
 * frame loop would: pointer updates first, then ticks, then drawing. Expected values are worked
 * out from small art rectangles and a fixed-width font, so geometry, wrapping and rounding can be
 * followed by hand. Text drawing is read back from the lines the font recorded, and thumb drawing
 * from a pixel buffer. The scroll bar keeps a position from 0 to 1, which the combined list turns
 * into its first visible line during an update.
 */
#include "engine/core/rasterizer_interface.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_list_box.h"
#include "engine/ui/ui_scroll_bar.h"
#include "tests/ui/ui_fixtures.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using uitest::TestFont;

// Keeps the drawing order and drops positions and clips, so a test can compare the visible rows
// alone.
std::vector<std::string> Texts(const std::vector<TestFont::Line>& drawn) {
    std::vector<std::string> t;
    for (const auto& l : drawn)
        t.push_back(l.text);
    return t;
}

// A bar at (200, 0): up arrow at y 0-9, track 20-119 (so a 10-pixel thumb travels 89 pixels),
// down arrow 130-139.
struct BarArt {
    // Travel is the track's bottom minus its top minus the thumb's height: 119 - 20 - 10 = 89 for
    // Track and 30 - 20 - 10 = 0 for ShortTrack. Only the thumb has an image, so it alone can
    // leave pixels in a drawing test.
    BarArt()
        : set({uitest::Frames("Up", 1, {0, 0, 9, 9}),
               uitest::Frames("Down", 1, {0, 130, 9, 139}),
               uitest::Frames("Track", 1, {0, 20, 9, 119}),
               uitest::Frames("ShortTrack", 1, {0, 20, 9, 30}),
               {"Thumb", {uitest::FrameSpec{{0, 0, 9, 9}, 100.0f, 10, 10, 0x03E0}}}}) {}
    // The caller deletes the bar. A track name that is not in the set gives a bar without a track,
    // which one of the step cases relies on.
    CUIVertScrollBar* Bar(int positions, const char* track = "Track") {
        return new CUIVertScrollBar(200, 0, set.Sprite("Down"), set.Sprite("Up"), set.Sprite(track),
                                    set.Sprite("Thumb"), 31, 32, positions);
    }
    uitest::TestArtset set;
};

// The first update brings the pointer over the element with the button up, the second presses and
// the third releases on the same spot. An arrow button in its normal state thus passes through
// hover and pressed to activated, which counts as a click.
void Click(CUIElement& e, int x, int y) {
    e.Update(x, y, false);
    e.Update(x, y, true);
    e.Update(x, y, false);
}

TEST(ScrollBar, StepsNeverDivideByLessThanOne) {
    // The step is 1 / divisor, with divisors below 1 raised to 1: 14 gives 1/14, while 0.5, 0 and
    // -3 all give 1.
    struct Case {
        double divisor, step;
    } cases[] = {{4, 0.25}, {14, 1.0 / 14}, {1, 1}, {0.5, 1}, {0, 1}, {-3, 1}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ScrollStep(c.divisor), c.step) << c.divisor;

    BarArt art;
    ASSERT_TRUE(art.set.loaded);
    // The constructor takes a number of positions, and 5 positions have 4 steps between them,
    // hence 0.25. With 0 or 1 positions the step comes from the travel less one, 1/88, whereas
    // SetStepCount(0) divides by the whole travel and gives 1/89.
    struct BarCase {
        int positions;
        const char* track;
        int travel;
        double step;
    } bars[] = {
        {5, "Track", 89, 0.25},     {0, "Track", 89, 1.0 / 88},
        {1, "Track", 89, 1.0 / 88}, {0, "ShortTrack", 0, 1}, // the thumb fills the track
        {0, "Missing", -10, 1},                              // no track at all
    };
    for (const BarCase& b : bars) {
        SCOPED_TRACE(b.track);
        CUIVertScrollBar* bar = art.Bar(b.positions, b.track);
        EXPECT_EQ(bar->travel, b.travel);
        EXPECT_DOUBLE_EQ(bar->step, b.step);
        // This call takes steps rather than positions, so 4 gives 0.25 whatever the track's
        // length.
        bar->SetStepCount(4);
        EXPECT_DOUBLE_EQ(bar->step, 0.25);
        bar->SetStepCount(0); // from the track length
        EXPECT_DOUBLE_EQ(bar->step, b.travel >= 1 ? 1.0 / b.travel : 1.0);
        // With a travel of 0 or -10 the position must still be a finite number after the tick has
        // snapped it.
        bar->SetPosition(0.7);
        bar->Tick(16.0f);
        EXPECT_TRUE(std::isfinite(bar->GetPosition()));
        delete bar;
    }
}

TEST(ScrollBar, ArrowsMoveOneStepAndTheThumbSnaps) {
    BarArt art;
    ASSERT_TRUE(art.set.loaded);
    // The world has to exist before the first click, because the sound functions play nothing
    // without one and the click sound is read back below.
    uitest::SoundWorld world;
    CUIVertScrollBar* bar = art.Bar(5);
    // Both arrows carry the same id, so an id cannot tell them apart; use the button pointers.
    EXPECT_EQ(bar->upButton->id, 3);
    EXPECT_EQ(bar->downButton->id, 3);
    EXPECT_EQ(bar->trackButton->id, 2);
    EXPECT_EQ(bar->thumb->animate, 0u);
    EXPECT_EQ(bar->thumb->loop, 0u);

    Click(*bar, 205, 135); // the down arrow: towards 1
    bar->Tick(16.0f);
    EXPECT_DOUBLE_EQ(bar->GetPosition(), 0.25);
    // The arrow must be back to normal after the tick. Left activated, its next click would switch
    // it off instead of activating it again.
    EXPECT_EQ(bar->downButton->state, UI_NORMAL);
    EXPECT_EQ(world.sound->requests.back().resource, 31); // its click sound
    Click(*bar, 205, 5);                                  // the up arrow
    bar->Tick(16.0f);
    // A step of 0.25 down from 0 would give -0.25; the position is held at 0.
    Click(*bar, 205, 5); // not below 0
    bar->Tick(16.0f);
    EXPECT_DOUBLE_EQ(bar->GetPosition(), 0.0);

    // Dragging the thumb's centre to 0.6 of the travel: 20 + 5 + 0.6 x 89 = 78.4.
    bar->Update(205, 78, true);
    // While dragging, the position is exact: (78 - 20 - 5) / 89 = 53/89, about 0.596. The tick
    // then snaps it to the nearest multiple of 0.25, which is 0.5.
    EXPECT_NEAR(bar->GetPosition(), 53.0 / 89, 1e-9);
    bar->Tick(16.0f);
    EXPECT_DOUBLE_EQ(bar->GetPosition(), 0.5);
    bar->Update(205, 10, true); // off the track: the track button lets go
    EXPECT_DOUBLE_EQ(bar->GetPosition(), 0.5);

    // The point marks the thumb's centre, so y 25 is position 0 and y 114 is position 1. Points
    // beyond either end are clamped, and y 69 gives (69 - 25) / 89.
    struct Point {
        int y;
        double position;
    } points[] = {{25, 0}, {24, 0}, {114, 1}, {200, 1}, {69, 44.0 / 89}};
    for (const Point& p : points) {
        bar->SetPositionFromPoint(205, p.y);
        EXPECT_NEAR(bar->GetPosition(), p.position, 1e-9) << p.y;
    }

    // The thumb is drawn at trunc(position x travel) below the track's top.
    bar->SetPosition(0.5);
    // Position 0.5 gives trunc(44.5) = 44, so the ten thumb rows are y 64 to 73. Rows 63 and 74
    // are checked to stay blank.
    std::vector<std::uint16_t> pixels(220 * 140, 0);
    SurfaceDesc target{reinterpret_cast<std::uint8_t*>(pixels.data()), 220, 140, 440, 15};
    // The thumb's palette is 5-5-5, so a matching screen format lets 0x03E0 reach the buffer
    // unchanged.
    ScreenPixelFormat() = platform::PixelFormat::Rgb555;
    bar->Draw(&target, 0, 0);
    EXPECT_EQ(pixels[64 * 220 + 200], 0x03E0);
    EXPECT_EQ(pixels[63 * 220 + 200], 0);
    EXPECT_EQ(pixels[74 * 220 + 200], 0);
    delete bar;
}

TEST(ListBox, TheAreaHoldsWholeLines) {
    // The line height is the font's height plus the spacing. Both edges count, so 100 to 209 is
    // 110 pixels, which holds 6 lines of 16, and the bottom is pulled up to 100 + 96 - 1 = 195.
    struct Case {
        int lineHeight, spacing, top, bottom;
        int wantLineHeight, wantBottom, rows;
    } cases[] = {
        {16, 0, 100, 209, 16, 195, 6},
        {12, 4, 100, 209, 16, 195, 6},
        {16, -16, 0, 9, 1, 9, 10}, // a line height of 0 or below becomes 1
        {0, 0, 0, 4, 1, 4, 5},
    };
    for (const Case& c : cases) {
        TestFont font(c.lineHeight);
        CUIListBox list(1, &font, nullptr, 0, c.top, 99, c.bottom, c.spacing, 0, 0);
        EXPECT_EQ(list.lineHeight, c.wantLineHeight);
        EXPECT_EQ(list.rect.bottom, c.wantBottom);
        EXPECT_EQ(list.VisibleRows(), c.rows);
        EXPECT_EQ(list.state, UI_ACTIVATED); // a new list is reported like a clicked button
        EXPECT_EQ(list.enabled, 0);
    }
    // Without a font the text is still stored as one line, and drawing must cope with both a null
    // font and a null target.
    CUIListBox noFont(2, nullptr, nullptr, 0, 0, 99, 9, 0, 0, 0);
    noFont.AppendText("text without a font");
    noFont.Draw(nullptr, 0, 0);
    EXPECT_EQ(noFont.GetLineCount(), 1);
}

TEST(ListBox, SelectionIsClampedToTheLines) {
    TestFont font;
    // An index past the end becomes the last line, so an empty list gives -1. Negative indexes
    // pass through unchanged, and they have no selected text.
    struct Case {
        int lines, index;
        bool show;
        int selected, shown;
    } cases[] = {
        {3, 10, false, 2, 1}, {3, 1, false, 1, 1}, {0, 0, false, -1, 0}, {3, -2, true, -2, 0}, {3, 2, true, 2, 1},
    };
    for (const Case& c : cases) {
        CUIListBox list(1, &font, nullptr, 0, 0, 99, 95, 0, 0, 0);
        for (int i = 0; i < c.lines; ++i)
            list.AddLine("x");
        // The flag starts opposite to the request, so a write by SetSelection shows up. Without a
        // request to show, a valid selection leaves the flag at 1, but a negative result clears
        // it.
        list.showSelection = c.show ? 0 : 1;
        list.SetSelection(c.index, c.show);
        EXPECT_EQ(list.GetSelectedIndex(), c.selected) << c.index;
        EXPECT_EQ(list.showSelection, c.shown) << c.index;
        if (c.selected >= 0)
            EXPECT_STREQ(list.GetSelectedText(), "x\n");
        else
            EXPECT_EQ(list.GetSelectedText(), nullptr);
    }
}

TEST(ListBox, NumberLines) {
    TestFont font;
    // Negative values are written as NEG instead of digits, with the dollar sign still in front
    // when money is asked for.
    struct Case {
        int value;
        bool money;
        const char* text;
    } cases[] = {
        {1250, true, "$1250\n"}, {0, false, "0\n"}, {-5, false, "NEG\n"}, {-5, true, "$NEG\n"}, {7, false, "7\n"}};
    for (const Case& c : cases) {
        CUIListBox list(1, &font, nullptr, 0, 0, 99, 95, 0, 0, 0);
        list.AddNumberLine(c.value, c.money);
        ASSERT_EQ(list.GetLineCount(), 1);
        EXPECT_EQ(list.lines[0], c.text);
    }
}

TEST(ListBox, AppendedTextWrapsAtBlanksAndLineFeeds) {
    TestFont font; // 8 pixels a character: 12 fit in 100
    // At index 13 the width is passed, since 13 x 8 = 104. A cut goes after the last blank, which
    // stays on the upper line; with no blank, the 13 characters up to index 12 stay. A trailing
    // line feed leaves an empty last line for the next append.
    struct Case {
        std::vector<const char*> appends;
        std::vector<std::string> lines;
    } cases[] = {
        {{"the quick brown fox jumps"}, {"the quick ", "brown fox ", "jumps"}},
        {{"abcdefghijklmnopqrstuvwxyz"}, {"abcdefghijklm", "nopqrstuvwxyz"}}, // no blank: cut past the width
        {{"one\ntwo\n"}, {"one\n", "two\n", ""}},
        {{"the quick", " brown"}, {"the quick ", "brown"}}, // appends join the last line
        {{""}, {""}},
    };
    for (const Case& c : cases) {
        CUIListBox list(1, &font, nullptr, 0, 0, 99, 95, 0, 0, 0);
        for (const char* text : c.appends)
            list.AppendText(text);
        EXPECT_EQ(list.lines, c.lines) << c.appends[0];
    }
    CUIListBox list(1, &font, nullptr, 0, 0, 99, 95, 0, 0, 0);
    // AddLine ends its line with a line feed, so the append below starts a new line instead of
    // joining this one.
    list.AddLine("first");
    list.SetSelection(0, true);
    list.AppendText(" and more"); // the selection survives appends
    EXPECT_EQ(list.lines[0], "first\n");
    EXPECT_EQ(list.lines[1], " and more");
    EXPECT_EQ(list.GetSelectedIndex(), 0);
    list.Clear();
    EXPECT_EQ(list.GetLineCount(), 0);
    // Clear resets the selection to -2, not to the -1 that clamping in an empty list gives.
    EXPECT_EQ(list.GetSelectedIndex(), -2);
}

TEST(ListBox, LinesAreAlignedByTheirTrimmedWidth) {
    TestFont font;
    // The trimmed text is 2 x 8 = 16 pixels wide in a width of 109 - 10 = 99. Left and right
    // alignment keep the margin of 4, giving 14 and 89; centring ignores it and gives 10 + 41 =
    // 51.
    struct Case {
        int alignment, x;
    } cases[] = {{0, 10 + 4}, {1, 10 + (99 - 16) / 2}, {2, 10 + 99 - 4 - 16}};
    for (const Case& c : cases) {
        CUIListBox list(1, &font, nullptr, 10, 20, 109, 83, 0, 4, 2);
        list.alignment = c.alignment;
        list.AddLine("ab  "); // trailing blanks and the line feed do not count
        list.Draw(nullptr, 100, 200);
        ASSERT_EQ(font.lines.size(), 1u);
        EXPECT_EQ(font.lines[0].x, c.x + 100) << c.alignment;
        EXPECT_EQ(font.lines[0].y, 20 + 2 + 200);
        // The clip is the list's rectangle moved by the drawing offset, without the margins.
        EXPECT_EQ(font.lines[0].clip.left, 110);
        EXPECT_EQ(font.lines[0].clip.bottom, 283);
        font.lines.clear();
    }
}

TEST(ListBox, DrawsTheVisibleRowsFromTheFirstVisibleLine) {
    TestFont font;
    CUIListBox list(1, &font, nullptr, 0, 0, 99, 47, 0, 0, 0); // 3 rows
    for (const char* t : {"a", "b", "c", "d", "e"})
        list.AddLine(t);
    list.Draw(nullptr, 0, 0);
    EXPECT_EQ(Texts(font.lines), (std::vector<std::string>{"a\n", "b\n", "c\n"}));

    font.lines.clear();
    list.firstVisible = 3; // stops at the last line
    list.Draw(nullptr, 0, 0);
    EXPECT_EQ(Texts(font.lines), (std::vector<std::string>{"d\n", "e\n"}));

    font.lines.clear();
    list.firstVisible = 0;
    // 16.5 / 16 holds one whole row, so drawing starts one line later and still fills three rows.
    list.scrollOffset = 16.5f; // a whole row scrolled away
    list.Draw(nullptr, 0, 0);
    EXPECT_EQ(Texts(font.lines), (std::vector<std::string>{"b\n", "c\n", "d\n"}));

    font.lines.clear();
    CUIListBox gaps(2, &font, nullptr, 0, 0, 99, 47, 0, 0, 0);
    gaps.AppendText("x\n\n"); // "x\n", "\n", "": the empty last line uses no row
    gaps.AddLine("y");
    gaps.Draw(nullptr, 0, 0);
    ASSERT_EQ(font.lines.size(), 2u);
    EXPECT_EQ(font.lines[1].y, 16);
    gaps.state = UI_HIDDEN;
    font.lines.clear();
    gaps.Draw(nullptr, 0, 0);
    EXPECT_TRUE(font.lines.empty());
}

TEST(ListBox, PointerSelectsTheRowAndMovesTheFocus) {
    // A press inside activates at once from hover, but from normal it goes through pressed first.
    // Activation survives the pointer leaving with the button up; only a press outside ends it.
    struct Case {
        int from;
        bool inside, down;
        int to;
    } cases[] = {
        {UI_NORMAL, true, true, UI_PRESSED},          {UI_NORMAL, true, false, UI_HOVER},
        {UI_NORMAL, false, true, UI_NORMAL},          {UI_HOVER, false, false, UI_NORMAL},
        {UI_HOVER, true, true, UI_ACTIVATED},         {UI_HOVER, true, false, UI_HOVER},
        {UI_PRESSED, false, true, UI_NORMAL},         {UI_PRESSED, true, false, UI_ACTIVATED},
        {UI_PRESSED, true, true, UI_PRESSED},         {UI_ACTIVATED, false, true, UI_NORMAL},
        {UI_ACTIVATED, false, false, UI_ACTIVATED},   {UI_ACTIVATED, true, true, UI_ACTIVATED},
        {UI_DISABLED, true, true, UI_NORMAL},         {UI_DISABLED, true, false, UI_DISABLED},
        {UI_ACTIVATED_HOVER, false, true, UI_NORMAL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FocusStateAfterPointer(c.from, c.inside, c.down), c.to)
            << c.from << (c.inside ? " in" : " out") << (c.down ? " down" : " up");

    TestFont font;
    CUIListBox list(1, &font, nullptr, 0, 0, 100, 95, 0, 0, 0); // 6 rows, right and bottom excluded
    for (const char* t : {"a", "b", "c"})
        list.AddLine(t);
    list.Update(50, 20, true);
    EXPECT_EQ(list.GetSelectedIndex(), 1);
    list.Update(50, 70, true); // the fifth row of three lines: nothing changes
    EXPECT_EQ(list.GetSelectedIndex(), 1);
    list.Update(100, 20, true); // the right edge is outside
    EXPECT_EQ(list.GetSelectedIndex(), 1);
    EXPECT_EQ(list.state, UI_NORMAL); // a press outside took the focus
    list.firstVisible = 2;            // the row is compared with the count alone, then clamped
    list.Update(50, 20, true);
    EXPECT_EQ(list.GetSelectedIndex(), 2);
    list.state = UI_HIDDEN;
    list.Update(50, 0, true);
    EXPECT_EQ(list.state, UI_HIDDEN);
    EXPECT_EQ(list.GetSelectedIndex(), 2);
}

TEST(ListBox, TheHighlightMarksTheSelectedRowAndAnimatesWithTheFocus) {
    uitest::TestArtset set({{"Bar",
                             {uitest::FrameSpec{{0, 0, 9, 9}, 50.0f, 4, 4, 0x7C00},
                              uitest::FrameSpec{{0, 0, 9, 9}, 50.0f, 4, 4, 0x7C00}}}});
    ASSERT_TRUE(set.loaded);
    TestFont font;
    CArtsetSprite* bar = set.Sprite("Bar");
    CUIListBox list(1, &font, bar, 10, 20, 109, 83, 0, 0, 0);
    EXPECT_EQ(bar->clip.bottom, 83);
    for (const char* t : {"a", "b", "c", "d"})
        list.AddLine(t);
    list.firstVisible = 1;
    list.SetSelection(2, true);
    EXPECT_EQ(bar->x, 10.0f);
    EXPECT_EQ(bar->y, 20.0f + 16.0f);

    // Each frame lasts 50, so a tick of 60 would be enough to advance. The highlight needs both
    // the activated state and the enabled flag, and a new list has only the first.
    list.Tick(60.0f); // activated but not enabled: still
    EXPECT_EQ(bar->frame, 0);
    list.enabled = 1;
    list.Tick(60.0f);
    EXPECT_EQ(bar->frame, 1);
}

TEST(ScrollListBox, TheBarChoosesTheFirstVisibleLine) {
    BarArt art;
    ASSERT_TRUE(art.set.loaded);
    TestFont font;
    auto make = [&] {
        return new CUIScrollListBox(1, &font, nullptr, 0, 0, 99, 95, 0, 200, 0, art.set.Sprite("Down"),
                                    art.set.Sprite("Up"), art.set.Sprite("Track"), art.set.Sprite("Thumb"), 0, 0);
    };
    CUIScrollListBox* list = make();
    for (int i = 0; i < 20; ++i)
        list->AddNumberLine(i, false); // reaches the scrolling AddLine
    // Twenty lines less six visible rows leave 14 places to scroll to, and the bar gets one step
    // for each.
    EXPECT_EQ(list->maxFirstVisible, 14);
    EXPECT_DOUBLE_EQ(list->scrollBar->step, 1.0 / 14);
    list->scrollBar->SetPosition(0.5);
    // The pointer is far from both list and bar, so the first line can change only through the
    // position set above.
    list->Update(300, 300, false);
    EXPECT_EQ(list->firstVisible, 7); // 0.5 x 14 + 0.5
    list->Draw(nullptr, 0, 0);
    ASSERT_FALSE(font.lines.empty());
    EXPECT_EQ(font.lines[0].text, "7\n");

    list->SetSelection(9, true); // a press moves the highlight with the first line
    list->Update(300, 300, true);
    EXPECT_EQ(list->GetSelectedIndex(), 9);
    delete list;

    CUIScrollListBox* few = make();
    few->AppendText("one\ntwo\n");
    // The text makes three lines, the last one empty, so the maximum is negative. The bar then
    // takes its step from the track length, and even at position 1 the first visible line must
    // stay at 0.
    EXPECT_EQ(few->maxFirstVisible, 3 - 6);
    EXPECT_DOUBLE_EQ(few->scrollBar->step, 1.0 / 89); // from the track length
    few->scrollBar->SetPosition(1.0);
    few->Update(300, 300, false);
    EXPECT_EQ(few->firstVisible, 0);
    delete few;
}

} // namespace
