// The reference section over art sets of its own: where every page's buttons lead, the document
// viewer's scrolling, the photograph viewer's wrapping arrows, the credits' speed and loop, and
// viewers whose art is missing.

#include "engine/ui/art_set.h"
#include "engine/ui/ui_scroll_bar.h"
#include "game/frontend/front_end.h"
#include "game/frontend/main_menu.h"
#include "game/frontend/reference_screens.h"
#include "tests/game/frontend/written_art_fixture.h"

#include <cmath>
#include <functional>
#include <map>
#include <typeindex>

namespace {

using frontendtest::Button;
using frontendtest::EntrySpec;
using frontendtest::Picture;

// Drives the screens with clicks, keys and ticks, first on small art sets that SetUp writes, then
// on the generated art. Page gives each button name one place and keeps it in the shared map of
// Points, and Press clicks there, so a name must have been written before it can be pressed. Push
// puts a layer up, a click makes it hand over to another, and ExpectLeftFor checks the new top
// layer, ticks once and checks that the old one is gone. Loops then remove the layer left on top,
// so that the next case starts without it.
struct Point {
    int x = -1, y = -1;
};

// Scroll bar parts of the document viewer, relative to the bar at 567, 55.
constexpr int kBarX = 567, kBarY = 55;

// Writes an art set for each screen before every test. Sizes are small and names few; the numbers
// expected in the tests follow from the sizes chosen here.
class ReferenceScreens : public frontendtest::WrittenArtTest {
protected:
    void SetUp() override {
        WrittenArtTest::SetUp();
        // The paths come from the screens' own constants, so each set lies where its screen looks
        // for it.
        Page(CReferenceScreen::kLayoutPath,
             {"button_back", "button_documents", "button_photographs", "button_timeline"});
        Page(CDocumentsPage1::kLayoutPath,
             {"button_back", "button_constitution", "button_amendments", "button_independence", "button_emancipation",
              "button_gettysburg", "button_lincoln1", "button_lincoln2", "button_page2"});
        Page(CDocumentsPage2::kLayoutPath,
             {"button_back", "button_bor", "button_secession", "button_causes", "button_constitution", "button_davis",
              "button_lincolnlast", "button_thehouse"});
        Page(CDocumentsCauses::kLayoutPath, {"backbutton", "South_Carolina", "Mississippi", "Georgia", "Texas"});
        // Pages 1 to 3 get a next button and button0 to button6; page 4 has no next button and
        // ends at button2.
        for (int p = 1; p <= 4; ++p) {
            std::vector<std::string> names{"back"};
            if (p < 4)
                names.push_back("next");
            for (int k = 0; k < (p < 4 ? 7 : 3); ++k)
                names.push_back("button" + std::to_string(k));
            Page("data/ui/photomenu" + std::to_string(p) + "/art.bin", names);
        }
        // Two months stand for the whole page here. A month that a test presses by name has to be
        // in this list.
        Page(CTimelineScreenPage1::kLayoutPath, {"button_back", "button_next", "1860_november", "1862_december"});
        Page(CTimelineScreenPage2::kLayoutPath, {"button_back", "button_done", "1863_november", "1865_april"});
        Page(CPhotographsScreen::kLayoutPath, {"button_cancel", "button_arrowleft", "button_arrowright"});
        // The credits test depends on this text size: 100 wide puts it at (640 - 100) / 2 = 270,
        // and 600 high means that its last row has left the top at -600.
        Page(CCreditsScreen::kLayoutPath, {"ok_button"},
             {Picture("text", 100, 600), Picture("BackgroundWithHole", 64, 48)});

        // The viewer: documents of several heights, the frame and the bar.
        std::vector<EntrySpec> viewer{Picture("Background", 64, 48),         Picture("HolyBackground", 64, 48),
                                      Button("button_back", 10, 440),        Picture("text_tall", 200, 394),
                                      Picture("text_window", 200, 274),      Picture("text_short", 200, 100),
                                      Picture("text_instructions", 200, 300)};
        EntrySpec up = Button("button_uparrow", 0, 0), down = Button("button_downarrow", 0, 0);
        // Each frame gets the same hit rectangle, so a click at 5, 290 of the bar lands on the
        // arrow whatever state it is in.
        for (auto& f : down.frames)
            f.hit = ImageRect{0, 280, 15, 299};
        // The track lies between the arrows, ending at row 270 while the down arrow begins at 280,
        // so the clicks on the arrows do not fall on it.
        EntrySpec track{"nubBackPlate", {frontendtest::FrameSpec{ImageRect{0, 30, 15, 270}, 100.0f, 0, 0, 0}}};
        viewer.insert(viewer.end(), {up, down, track, Picture("nub", 16, 16)});
        // A name that is found but has no frames, the second way in which a document can have
        // nothing to show.
        viewer.push_back(EntrySpec{"text_frameless", {}});
        WriteArt(CDocumentsScreen::kLayoutPath, viewer);

        // Photograph sets: three pictures; none; an entry of another name.
        WriteArt(PhotographSetPath(1, 0), {Picture("photos", 100, 80, 3)});
        // Together with the next set this gives the two cases without pictures: the right name
        // with no frames, and three frames under a name the viewer does not ask for.
        WriteArt(PhotographSetPath(1, 1), {EntrySpec{"photos", {}}});
        WriteArt(PhotographSetPath(1, 2), {Picture("pictures", 100, 80, 3)});
    }

    // A page's art set: "Background" and the named buttons in a grid.
    void Page(const std::string& path, const std::vector<std::string>& names, std::vector<EntrySpec> extra = {}) {
        std::vector<EntrySpec> entries{Picture("Background", 64, 48)};
        for (const std::string& name : names) {
            // One name has one place on every page; the names of a page never share one.
            if (!points.count(name)) {
                // Taken before points[name] inserts the name, which would raise the size by one.
                const int slot = static_cast<int>(points.size());
                // Eight places to a row, 70 apart, with rows 60 apart: slot 10 is at 20 + 2 * 70 =
                // 160, 60 + 60 = 120. From slot 56 on, a button would start at row 480, below the
                // screen.
                points[name] = Point{20 + (slot % 8) * 70, 60 + (slot / 8) * 60};
            }
            entries.push_back(Button(name, points[name].x, points[name].y));
        }
        entries.insert(entries.end(), extra.begin(), extra.end());
        WriteArt(path, entries);
    }
    // The centre of a button of the current page.
    void Press(const std::string& element) {
        // A name that no page has written makes at() throw, so a mistyped button ends the test
        // instead of clicking elsewhere.
        const Point p = points.at(element);
        Click(p.x + 10, p.y + 10);
    }
    // Takes places relative to the scroll bar: 5, 290 is the down arrow at 572, 345 of the screen,
    // and 5, 5 is the up arrow.
    void PressViewer(int x, int y) { Click(kBarX + x, kBarY + y); }

    // Where a screen went: the type of the new top screen, and that the old one is gone a tick
    // later.
    void ExpectLeftFor(CGameActionLayer* from, const std::type_info& to, const std::string& how) {
        EXPECT_TRUE(from->IsMarkedForDeletion()) << how;
        CGameActionLayer* top = Top();
        ASSERT_NE(top, nullptr) << how;
        // Compares the exact dynamic type; a class derived from the expected one would not pass.
        EXPECT_EQ(std::type_index(typeid(*top)), std::type_index(to)) << how;
        Step();
        // After the tick the old pointer is only compared as an address and must not be
        // dereferenced.
        for (CGameActionLayer* layer : world->Layers())
            EXPECT_NE(layer, from) << how;
        // Exactly the new layer may remain, so a second one opened by the same click would be
        // noticed.
        EXPECT_EQ(LiveLayers(), 1) << how;
    }

    std::map<std::string, Point> points;
};

TEST_F(ReferenceScreens, EveryButtonLeadsToItsPage) {
    struct Case {
        // A function rather than a layer, so that each screen is created only when its turn comes.
        std::function<CGameActionLayer*()> open;
        const char* button;
        const std::type_info& to;
    };
    const Case cases[] = {
        {[] { return new CReferenceScreen; }, "button_back", typeid(CMainMenu)},
        {[] { return new CReferenceScreen; }, "button_documents", typeid(CDocumentsPage1)},
        {[] { return new CReferenceScreen; }, "button_photographs", typeid(CPhotographsPage1)},
        {[] { return new CReferenceScreen; }, "button_timeline", typeid(CTimelineScreenPage1)},
        {[] { return new CDocumentsPage1; }, "button_back", typeid(CReferenceScreen)},
        {[] { return new CDocumentsPage1; }, "button_page2", typeid(CDocumentsPage2)},
        {[] { return new CDocumentsPage2; }, "button_back", typeid(CDocumentsPage1)},
        {[] { return new CDocumentsPage2; }, "button_causes", typeid(CDocumentsCauses)},
        {[] { return new CDocumentsCauses; }, "backbutton", typeid(CDocumentsPage2)},
        {[] { return new CPhotographsPage1; }, "back", typeid(CReferenceScreen)},
        {[] { return new CPhotographsPage1; }, "next", typeid(CPhotographsPage2)},
        {[] { return new CPhotographsPage2; }, "back", typeid(CPhotographsPage1)},
        {[] { return new CPhotographsPage3; }, "next", typeid(CPhotographsPage4)},
        {[] { return new CPhotographsPage4; }, "back", typeid(CPhotographsPage3)},
        {[] { return new CTimelineScreenPage1; }, "button_back", typeid(CReferenceScreen)},
        {[] { return new CTimelineScreenPage1; }, "button_next", typeid(CTimelineScreenPage2)},
        {[] { return new CTimelineScreenPage2; }, "button_back", typeid(CTimelineScreenPage1)},
        {[] { return new CTimelineScreenPage2; }, "button_done", typeid(CReferenceScreen)},
        {[] { return new CCreditsScreen; }, "ok_button", typeid(CMainMenu)},
    };
    for (const Case& c : cases) {
        CGameActionLayer* from = Push(c.open());
        // The name is read while the layer is alive, for messages that may be printed after it is
        // gone.
        const std::string how = std::string(from->GetName()) + " " + c.button;
        Press(c.button);
        ExpectLeftFor(from, c.to, how);
        // The destination has to go too, or the next case would count two live layers.
        Top()->MarkForDeletion();
        Step();
    }
}

// Follows the document's name and the return code from the page to the viewer, then uses the
// viewer's back button to see that the code leads to the page it came from.
TEST_F(ReferenceScreens, DocumentButtonsOpenTheViewerOnTheirDocumentWithTheirPage) {
    struct Case {
        std::function<CGameActionLayer*()> open;
        const char* button;
        const char* document;
        std::int32_t returnCode;
        const std::type_info& back;
    };
    const Case cases[] = {
        {[] { return new CDocumentsPage1; }, "button_amendments", "text_ammendments", DOCUMENTS_RETURN_PAGE1,
         typeid(CDocumentsPage1)},
        {[] { return new CDocumentsPage1; }, "button_lincoln2", "text_lincoln2", DOCUMENTS_RETURN_PAGE1,
         typeid(CDocumentsPage1)},
        {[] { return new CDocumentsPage2; }, "button_constitution", "text_constitutionconfederacy",
         DOCUMENTS_RETURN_PAGE2, typeid(CDocumentsPage2)},
        {[] { return new CDocumentsPage2; }, "button_lincolnlast", "text_lincolnlast", DOCUMENTS_RETURN_PAGE2,
         typeid(CDocumentsPage2)},
        {[] { return new CDocumentsCauses; }, "Texas", "text_texas", DOCUMENTS_RETURN_CAUSES, typeid(CDocumentsCauses)},
    };
    for (const Case& c : cases) {
        CGameActionLayer* page = Push(c.open());
        Press(c.button);
        auto* viewer = TopAs<CDocumentsScreen>();
        ASSERT_NE(viewer, nullptr) << c.button;
        EXPECT_TRUE(page->IsMarkedForDeletion());
        // The written viewer art holds none of these documents, so the name handed over is checked
        // and not a sprite.
        EXPECT_EQ(viewer->documentName, c.document);
        EXPECT_EQ(viewer->returnCode, c.returnCode);
        // The viewer's back button was written at 10, 440. Press would miss it, as it knows
        // "button_back" by its place on the other pages.
        Click(20, 450);
        ExpectLeftFor(viewer, c.back, c.button);
        Top()->MarkForDeletion();
        Step();
    }
}

// The range is the document's height less the 274 rows of the window, and never below zero: 394 -
// 274 = 120, while heights of 274 and 100 both give 0.
TEST_F(ReferenceScreens, ADocumentScrollsByItsHeightBeyondTheWindow) {
    struct Case {
        const char* document;
        int range;
        int stepsOfBar; // the bar's step count
    };
    // 394 pixels scroll 120 over ten steps; a document the window holds does not scroll.
    const Case cases[] = {{"text_tall", 120, 10}, {"text_window", 0, 0}, {"text_short", 0, 0}};
    for (const Case& c : cases) {
        // The factory returns the base layer type; the cast gives access to the document and the
        // scroll bar.
        auto* viewer = Push(static_cast<CDocumentsScreen*>(NewDocumentsScreen(c.document, DOCUMENTS_RETURN_PAGE1)));
        ASSERT_NE(viewer->document, nullptr) << c.document;
        EXPECT_EQ(viewer->ScrollRange(), c.range);
        EXPECT_FLOAT_EQ(viewer->document->y, 70.0f);
        EXPECT_FLOAT_EQ(viewer->document->x, 60.0f);
        PressViewer(5, 290);
        // Also keeps the division below from running with zero steps. For the tall document one
        // click moves 120 / 10 = 12 pixels, from 70 to 58.
        if (c.stepsOfBar > 0) {
            EXPECT_FLOAT_EQ(viewer->document->y, 70.0f - static_cast<float>(c.range / c.stepsOfBar)) << c.document;
        }
        for (int i = 0; i < 12; ++i)
            PressViewer(5, 290);
        // Thirteen clicks have been made by now, three more than there are steps, so this also
        // checks that the bar stops at its end.
        if (c.stepsOfBar > 0) {
            EXPECT_DOUBLE_EQ(viewer->scrollBar->GetPosition(), 1.0) << c.document;
        }
        // The tall document ends at 70 - 120 = -50; the other two have a range of 0 and must still
        // stand at 70.
        EXPECT_FLOAT_EQ(viewer->document->y, 70.0f - static_cast<float>(c.range)) << c.document;
        // Back up to the top.
        for (int i = 0; i < 12; ++i)
            PressViewer(5, 5);
        // Twelve clicks up for ten steps: the surplus must not push the document below its
        // starting row.
        EXPECT_FLOAT_EQ(viewer->document->y, 70.0f) << c.document;
        viewer->Close();
        Step();
    }
}

TEST_F(ReferenceScreens, TheInstructionsLeadBackToTheMainMenu) {
    CGameActionLayer* viewer = Push(NewDocumentsScreen("text_instructions", DOCUMENTS_RETURN_MAIN_MENU));
    ASSERT_NE(static_cast<CDocumentsScreen*>(viewer)->document, nullptr);
    Click(20, 450);
    ExpectLeftFor(viewer, typeid(CMainMenu), "instructions");
}

// Covers a name the art does not hold and one it holds without frames. Both must give a null
// document, name it in the debug text, and leave the back button working.
TEST_F(ReferenceScreens, AViewerWithoutItsDocumentShowsNothingAndItsBarStaysPut) {
    for (const char* name : {"text_nonesuch", "text_frameless"}) {
        // Clears what earlier screens wrote, so the name found below comes from opening this
        // viewer.
        capture.Clear();
        auto* viewer = Push(static_cast<CDocumentsScreen*>(NewDocumentsScreen(name, DOCUMENTS_RETURN_CAUSES)));
        EXPECT_EQ(viewer->document, nullptr) << name;
        EXPECT_TRUE(capture.Contains(name)) << capture.Text();
        EXPECT_EQ(viewer->ScrollRange(), 0);
        for (int i = 0; i < 3; ++i)
            PressViewer(5, 290);
        EXPECT_DOUBLE_EQ(viewer->scrollBar->GetPosition(), 0.0);
        Click(20, 450);
        ExpectLeftFor(viewer, typeid(CDocumentsCauses), name);
        Top()->MarkForDeletion();
        Step();
    }
}

TEST_F(ReferenceScreens, PhotographButtonsOpenTheirSetAndTheArrowsWrap) {
    CGameActionLayer* page = Push(new CPhotographsPage1);
    Press("button0");
    auto* viewer = TopAs<CPhotographsScreen>();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(page->IsMarkedForDeletion());
    EXPECT_EQ(viewer->returnPage, 1);
    CArtsetSprite* photos = viewer->Photos();
    ASSERT_NE(photos, nullptr);
    ASSERT_EQ(photos->GetFrameCount(), 3);
    // The pictures wait for the arrows.
    Step(60);
    // Sixty ticks without a click must not change the frame, so the set does not play by itself.
    EXPECT_EQ(photos->GetFrame(), 0);

    // "button_arrowright" steps back: from the first picture to the last.
    Press("button_arrowright");
    // With three frames, one step back from 0 wraps to 2.
    EXPECT_EQ(photos->GetFrame(), 2);
    // "button_arrowleft" steps forward: from the last to the first.
    Press("button_arrowleft");
    EXPECT_EQ(photos->GetFrame(), 0);
    Press("button_arrowleft");
    // A second step forward shows that the arrow moves by one and does not merely return to the
    // first picture.
    EXPECT_EQ(photos->GetFrame(), 1);
    Press("button_cancel");
    ExpectLeftFor(viewer, typeid(CPhotographsPage1), "cancel");
}

// SetUp writes sets for page 1 only, so the viewers opened here have no file to load. The path in
// the debug text then shows which set the button asked for.
TEST_F(ReferenceScreens, EachIndexPageOpensItsOwnSetsAndReturnsToItself) {
    struct Case {
        int page;
        const char* button;
        int k;
        const std::type_info& back;
    };
    const Case cases[] = {{2, "button6", 6, typeid(CPhotographsPage2)},
                          {3, "button0", 0, typeid(CPhotographsPage3)},
                          {4, "button2", 2, typeid(CPhotographsPage4)}};
    for (const Case& c : cases) {
        // The set is missing here: the viewer shows nothing and still leads back.
        Push(NewPhotographsPage(c.page));
        // Cleared after the page is up and before the click, so that the path can only come from
        // the viewer.
        capture.Clear();
        Press(c.button);
        auto* viewer = TopAs<CPhotographsScreen>();
        ASSERT_NE(viewer, nullptr) << c.page;
        EXPECT_EQ(viewer->returnPage, c.page);
        EXPECT_TRUE(capture.Contains(PhotographSetPath(c.page, c.k))) << capture.Text();
        EXPECT_EQ(viewer->Photos(), nullptr);
        // An arrow without pictures must do no harm: the viewer has to stay up for the cancel that
        // follows.
        Press("button_arrowleft");
        Press("button_cancel");
        ExpectLeftFor(viewer, c.back, c.button);
        Top()->MarkForDeletion();
        Step();
    }
    // The last page has no next button and only three pictures.
    auto* last = Push(new CPhotographsPage4);
    EXPECT_EQ(GetLayerUIManager(last)->FindChild(CPhotographsPage::kButtonNext), nullptr);
    // Picture buttons have consecutive ids from kFirstPhotograph, so on a page of three the last
    // is + 2 and + 3 must not exist.
    EXPECT_EQ(GetLayerUIManager(last)->FindChild(CPhotographsPage::kFirstPhotograph + 3), nullptr);
    EXPECT_NE(GetLayerUIManager(last)->FindChild(CPhotographsPage::kFirstPhotograph + 2), nullptr);
}

TEST_F(ReferenceScreens, APhotographSetWithoutPicturesShowsNothingAndItsArrowsAreInert) {
    // Set 1 has "photos" without frames and set 2 has its frames under "pictures"; Photos() must
    // be null for both.
    for (int k : {1, 2}) {
        auto* viewer = Push(new CPhotographsScreen(PhotographSetPath(1, k).c_str()));
        EXPECT_EQ(viewer->Photos(), nullptr) << k;
        Press("button_arrowleft");
        Press("button_arrowright");
        // With nothing to step through, neither arrow may close the viewer either.
        EXPECT_FALSE(viewer->IsMarkedForDeletion());
        viewer->Close();
        Step();
    }
}

TEST_F(ReferenceScreens, MonthButtonsOnlyAnswerThePointer) {
    auto* page = Push(new CTimelineScreenPage1);
    // A full click on a month must not lead anywhere; the page has to stay.
    Press("1862_december");
    EXPECT_FALSE(page->IsMarkedForDeletion());
    CUIManager* ui = GetLayerUIManager(page);
    // Month ids count from kFirstMonth, so + 18 is the nineteenth and last, "1862_december", which
    // was just clicked.
    auto* month = dynamic_cast<CUIButton*>(ui->FindChild(CTimelineScreenPage1::kFirstMonth + 18));
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->clickSound, 0);
    EXPECT_EQ(month->state, UI_NORMAL);
    // All nineteen months of the first page have their buttons.
    EXPECT_NE(ui->FindChild(CTimelineScreenPage1::kFirstMonth), nullptr);
    EXPECT_EQ(ui->FindChild(CTimelineScreenPage1::kFirstMonth + 19), nullptr);
}

// The expected rows follow from 30 ticks a second and a speed of 25 pixels a second, or 500 while
// the button is held.
TEST_F(ReferenceScreens, TheCreditsRiseFasterWhileTheButtonIsHeldAndStartAgain) {
    auto* credits = Push(new CCreditsScreen);
    ASSERT_NE(credits->text, nullptr);
    EXPECT_FLOAT_EQ(credits->x, 270.0f);
    // One tick has already passed when Push returns: 350 - 25 / 30 is about 349.17.
    EXPECT_NEAR(credits->y, 350.0f - 25.0f / 30.0f, 1e-3);
    EXPECT_TRUE(world->pointerSuppress);
    Step(30);
    // Thirty ticks more make 31, and 350 - 25 * 31 / 30 is about 324.17.
    EXPECT_NEAR(credits->y, 350.0f - 25.0f * 31.0f / 30.0f, 0.01f);
    // The sprite has to follow the screen's own position, or the text drawn would not be where the
    // numbers say.
    EXPECT_FLOAT_EQ(credits->text->y, credits->y);

    // Twenty times as fast with the left button down (away from the button).
    const float before = credits->y;
    Send(platform::WindowEventType::ButtonDown, 5, 470);
    Step(30);
    // Thirty ticks are one second, so the text rises by 20 * 25 = 500, to about -175.8.
    EXPECT_NEAR(credits->y, before - 500.0f, 0.05f);
    // Once the text has left the window it starts again from the bottom.
    float lowest = credits->y;
    // The button is still down, so the text rises 16.7 pixels a tick and needs about 26 ticks to
    // reach -600. Ninety ticks are sure to include a new start.
    for (int i = 0; i < 90; ++i) {
        Step();
        lowest = std::min(lowest, credits->y);
    }
    // The text is 600 high, so it must start again by the time its last row has passed the top of
    // the screen.
    EXPECT_GE(lowest, -600.0f);
    // The text moves only upward between starts, so a row below the lowest value seen proves that
    // it began again.
    EXPECT_GT(credits->y, lowest);
    EXPECT_LE(credits->y, 350.0f);
    Send(platform::WindowEventType::ButtonUp, 5, 470);
    Step();

    // Escape dismisses them.
    Key(platform::vk::Escape, 0);
    EXPECT_TRUE(credits->IsMarkedForDeletion());
}

TEST_F(ReferenceScreens, APageWithoutItsArtSetSaysSoOnceAndStillWorks) {
    // Removes the file that SetUp wrote; this has to happen before the screen is pushed and looks
    // for it.
    std::filesystem::remove(dir.File(CReferenceScreen::kLayoutPath));
    capture.Clear();
    auto* hub = Push(new CReferenceScreen);
    // The file is named once by the page (the loader has its own line); no element is named.
    EXPECT_EQ(frontendtest::Count(capture.Text(), "not loaded"), 1u) << capture.Text();
    // One message for the file is enough: a line for each element would bury the real cause.
    EXPECT_EQ(frontendtest::Count(capture.Text(), "no sprite"), 0u) << capture.Text();
    // The children are made although none has art to show, so lookups by id still find them.
    EXPECT_EQ(GetLayerUIManager(hub)->GetChildCount(), 5);
    Step(5);
    EXPECT_FALSE(hub->IsMarkedForDeletion());
}

} // namespace

namespace {

// The reference section on the generated demo art: every page finds its elements, every document
// a page names is in the viewer's art, every photograph set has pictures, and the long texts
// scroll.
class GeneratedReferenceScreens : public frontendtest::GeneratedArtTest {};

TEST_F(GeneratedReferenceScreens, EveryPageFindsItsElements) {
    const std::function<CGameActionLayer*()> pages[] = {
        [] { return new CReferenceScreen; },     [] { return new CDocumentsPage1; },
        [] { return new CDocumentsPage2; },      [] { return new CDocumentsCauses; },
        [] { return NewPhotographsPage(1); },    [] { return NewPhotographsPage(2); },
        [] { return NewPhotographsPage(3); },    [] { return NewPhotographsPage(4); },
        [] { return new CTimelineScreenPage1; }, [] { return new CTimelineScreenPage2; },
        [] { return new CCreditsScreen; },
    };
    for (const auto& open : pages) {
        // Cleared for each page, so that a message found below belongs to the page named with it.
        capture.Clear();
        CGameActionLayer* page = Push(open());
        EXPECT_FALSE(capture.Contains("no sprite")) << page->GetName() << "\n" << capture.Text();
        EXPECT_FALSE(capture.Contains("not loaded")) << page->GetName() << "\n" << capture.Text();
        page->MarkForDeletion();
        Step();
    }
}

// Opens each document in the viewer with the generated art. For one that is taller than the
// window, it clicks the down arrow and then sends the bar to its end.
TEST_F(GeneratedReferenceScreens, EveryDocumentIsThereAndTheLongOnesScroll) {
    const char* const documents[] = {
        "text_constitution", "text_ammendments",
        "text_independence", "text_emancipation",
        "text_gettysburg",   "text_lincoln1",
        "text_lincoln2",     "text_bor",
        "text_secession",    "text_constitutionconfederacy",
        "text_davis",        "text_lincolnlast",
        "text_thehouse",     "text_southcarolina",
        "text_mississippi",  "text_georgia",
        "text_texas",        "text_instructions",
    };
    int scrolling = 0;
    for (const char* name : documents) {
        capture.Clear();
        auto* viewer = Push(static_cast<CDocumentsScreen*>(NewDocumentsScreen(name, DOCUMENTS_RETURN_PAGE1)));
        ASSERT_NE(viewer->document, nullptr) << name << "\n" << capture.Text();
        EXPECT_FALSE(capture.Contains("no sprite")) << name << "\n" << capture.Text();
        if (viewer->ScrollRange() > 0) {
            ++scrolling;
            // The bar's down arrow, where the art puts it, scrolls the document.
            CUIButton* down = viewer->scrollBar->downButton;
            // Sums the place of every pixel that hits the arrow; the mean is a point to click
            // wherever the art puts it. Columns 567 to 582 would give 574.
            long sx = 0, sy = 0, n = 0;
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x)
                    if (down->HitTest(x, y)) {
                        sx += x;
                        sy += y;
                        ++n;
                    }
            // Needed before the division: an arrow that answers nowhere gives n = 0.
            ASSERT_GT(n, 0) << name;
            Click(static_cast<int>(sx / n), static_cast<int>(sy / n));
            EXPECT_LT(viewer->document->y, 70.0f) << name;
            viewer->scrollBar->SetPosition(1.0);
            // The document is compared after a tick, so that the viewer has had a chance to take
            // over the bar's new position.
            Step();
            EXPECT_FLOAT_EQ(viewer->document->y, static_cast<float>(70 - viewer->ScrollRange())) << name;
        }
        viewer->Close();
        Step();
    }
    // Without this the test would pass with no document long enough to try the bar.
    EXPECT_GE(scrolling, 1);
}

TEST_F(GeneratedReferenceScreens, EveryPhotographSetHasPictures) {
    for (int page = 1; page <= 4; ++page)
        for (int k = 0; k < (page < 4 ? 7 : 3); ++k) {
            // Pages count from 1 here, with seven sets on each of the first three and three on the
            // last.
            auto* viewer = Push(new CPhotographsScreen(PhotographSetPath(page, k).c_str()));
            CArtsetSprite* photos = viewer->Photos();
            ASSERT_NE(photos, nullptr) << PhotographSetPath(page, k);
            const int count = photos->GetFrameCount();
            ASSERT_TRUE(ClickButton(viewer, CPhotographsScreen::kButtonBackward));
            // One step back from the first picture must land on the last, whatever the number of
            // pictures: 5 frames give 4.
            EXPECT_EQ(photos->GetFrame(), count - 1) << PhotographSetPath(page, k);
            viewer->Close();
            Step();
        }
}

TEST_F(GeneratedReferenceScreens, TheCreditsAreTallerThanTheWindow) {
    auto* credits = Push(new CCreditsScreen);
    ASSERT_NE(credits->text, nullptr);
    EXPECT_GT(credits->text->GetHeight(), 480);
    // Clicks by id instead of by place, since the generated art decides where the button stands.
    ASSERT_TRUE(ClickButton(credits, CCreditsScreen::kButtonOk));
}

} // namespace
