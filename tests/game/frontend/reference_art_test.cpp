// The generated reference section: every art set the hub, the document pages and viewer, the
// photograph pages, viewer and sets, the timeline pages and the credits map, with every element
// those screens ask for, buttons of six frames that do not overlap, the viewer's and the
// credits' windows open where the screens show their text, and month buttons that show their
// entry only under the pointer.

#include "engine/ui/art_set.h"
#include "platform/debug/debug.h"
#include "tests/game/generated_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

// Checks the art sets directly, without opening a screen: each test joins a relative path to the
// generated data folder, maps the file into a CArtset and asks it for sprites by name. Places are
// judged by hit rectangles; openings and coverage are judged by drawing into a Target and counting
// the pixels that keep its marker colour. The name tables drive the loops, so a new element is
// covered once its name is listed. The helpers treat the right and bottom edges of an ImageRect as
// inside it, and the sums below depend on that. Each test asserts generatedOk before it builds a
// path.
constexpr int kScreenW = 640, kScreenH = 480;

// A 640 x 480 16-bit target filled with a colour no painted art uses.
struct Target {
    // A painted pixel of exactly this value would count as untouched, so the counts below hold as
    // long as the art avoids it.
    static constexpr std::uint16_t kMarker = 0xF81F;
    std::vector<std::uint16_t> pixels = std::vector<std::uint16_t>(kScreenW * kScreenH, kMarker);
    // Points into the vector above, so pixels has to be declared first, and a copied Target would
    // still describe the pixels of the one it came from. A row is 2 * 640 = 1280 bytes long.
    SurfaceDesc desc{reinterpret_cast<std::uint8_t*>(pixels.data()), kScreenW, kScreenH, 2 * kScreenW, 16};
    bool Marked(int x, int y) const { return pixels[static_cast<std::size_t>(y) * kScreenW + x] == kMarker; }
    // Both edges are counted, so {58, 70, 59, 343} covers 2 * 274 = 548 pixels. Nothing is
    // clipped: the rectangle has to lie within the screen, and one whose right is below its left
    // counts 0.
    int MarkedIn(const ImageRect& r) const {
        int n = 0;
        for (int y = r.top; y <= r.bottom; ++y)
            for (int x = r.left; x <= r.right; ++x)
                n += Marked(x, y);
        return n;
    }
};

// True when the two share at least one pixel. With inclusive edges, a rectangle ending at column
// 10 overlaps one starting at 10 but not one starting at 11.
bool Overlap(const ImageRect& a, const ImageRect& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// These strings are lookup keys, so a spelling such as "1861_febuary" has to stay the same as in
// the art set. Two tests use the list: one for the buttons' frames and places, one for the entries
// they show.
const std::vector<std::string> kMonths1 = {
    "1860_november", "1860_december", "1861_january", "1861_febuary",   "1861_march",   "1861_april", "1861_may",
    "1861_june",     "1861_july",     "1861_october", "1861_november",  "1862_febuary", "1862_march", "1862_april",
    "1862_may",      "1862_june",     "1862_august",  "1862_september", "1862_december"};
// The order does not follow the calendar and does not matter here, as each name is looked up on
// its own.
const std::vector<std::string> kMonths2 = {
    "1863_november", "1863_july",   "1863_january",   "1863_may",      "1863_september", "1864_may",     "1864_june",
    "1864_november", "1864_august", "1864_september", "1864_december", "1865_febuary",   "1865_january", "1865_april"};

// Takes the first list by value because it is the one extended; the second is only read. Two page
// buttons and the nineteen names of kMonths1 give 21.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What one screen asks of its art set. Names in buttons are held to the rules on frames, place and
// overlap; names in sprites need only exist.
struct ScreenArt {
    const char* path; // under the data folder, spelled as the screens spell it
    std::vector<std::string> buttons;
    std::vector<std::string> sprites; // besides "Background"
};

const std::vector<ScreenArt>& Screens() {
    // Built on the first call, which comes from a running test, when kMonths1 and kMonths2 are
    // already filled.
    static const std::vector<ScreenArt> screens = {
        {"ui/Reference_Screen/ReferenceScreen.bin",
         {"button_back", "button_documents", "button_photographs", "button_timeline"},
         {}},
        {"ui/Documents_P1/Documents_P1.bin",
         {"button_back", "button_constitution", "button_amendments", "button_independence", "button_emancipation",
          "button_gettysburg", "button_lincoln1", "button_lincoln2", "button_page2"},
         {}},
        {"ui/Documents_P2/Documents_P2.bin",
         {"button_back", "button_bor", "button_secession", "button_causes", "button_constitution", "button_davis",
          "button_lincolnlast", "button_thehouse"},
         {}},
        {"ui/Documents_Causes/Documents_Causes.bin",
         {"backbutton", "South_Carolina", "Mississippi", "Georgia", "Texas"},
         {}},
        {"ui/DocumentsScreen/DocumentsScreen.bin", {"button_back"}, {"HolyBackground"}},
        {"ui/photomenu1/art.bin",
         {"back", "next", "button0", "button1", "button2", "button3", "button4", "button5", "button6"},
         {}},
        {"ui/photomenu2/art.bin",
         {"back", "next", "button0", "button1", "button2", "button3", "button4", "button5", "button6"},
         {}},
        {"ui/photomenu3/art.bin",
         {"back", "next", "button0", "button1", "button2", "button3", "button4", "button5", "button6"},
         {}},
        {"ui/photomenu4/art.bin", {"back", "button0", "button1", "button2"}, {}},
        {"ui/PhotographsScreen/PhotographsScreen.bin", {"button_cancel", "button_arrowleft", "button_arrowright"}, {}},
        {"ui/TimeLineScreenPage1/TimeLineScreenPage1.bin", Joined({"button_back", "button_next"}, kMonths1), {}},
        {"ui/TimeLineScreenPage2/TimeLineScreenPage2.bin", Joined({"button_back", "button_done"}, kMonths2), {}},
        {"ui/CreditsScreen/creditsscreen.bin", {"ok_button"}, {"text", "BackgroundWithHole"}},
    };
    return screens;
}

class ReferenceArt : public testsupport::GeneratedDataTest {
protected:
    // Reads the generated folder kept by the base class, so it may be called only after
    // generatedOk has been asserted.
    static std::string DataPath(const std::string& relative) { return generated->Path() + "/data/" + relative; }
};

TEST_F(ReferenceArt, EveryScreenHasItsElementsAndButtonsOfSixFramesApart) {
    ASSERT_TRUE(generatedOk);
    // Has to stand before the first file is mapped, so that messages from loading and from every
    // lookup are still in it for the last check.
    platform::DebugCapture capture;
    for (const ScreenArt& screen : Screens()) {
        SCOPED_TRACE(screen.path);
        CArtset art;
        ASSERT_TRUE(art.MapFile(DataPath(screen.path).c_str()));
        CArtsetSprite* background = art.CreateSprite("Background");
        ASSERT_NE(background, nullptr);
        EXPECT_EQ(background->GetWidth(), kScreenW);
        EXPECT_EQ(background->GetHeight(), kScreenH);
        for (const std::string& name : screen.sprites)
            EXPECT_NE(art.CreateSprite(name.c_str()), nullptr) << name;

        // Starts empty for each screen, since only buttons of the same page can get in each
        // other's way. Comparing each button with those before it meets every pair once: four
        // buttons need 0 + 1 + 2 + 3 = 6 comparisons.
        std::vector<std::pair<std::string, ImageRect>> placed;
        for (const std::string& name : screen.buttons) {
            SCOPED_TRACE(name);
            CArtsetSprite* button = art.CreateSprite(name.c_str());
            ASSERT_NE(button, nullptr);
            // An assertion rather than an expectation, because the loop below selects frames 1 to
            // 5.
            ASSERT_EQ(button->GetFrameCount(), 6);
            // Placed at 0, 0 by the screens: every state is clicked where the first is drawn.
            button->SetFrame(0);
            ImageRect hit{};
            ASSERT_TRUE(button->GetHitRect(&hit));
            for (int f = 1; f < 6; ++f) {
                button->SetFrame(f);
                ImageRect other{};
                ASSERT_TRUE(button->GetHitRect(&other));
                // All four edges are compared, not just the size: a state drawn a pixel aside
                // would move the clickable area while the pointer is on it.
                EXPECT_TRUE(other.left == hit.left && other.top == hit.top && other.right == hit.right &&
                            other.bottom == hit.bottom)
                    << "frame " << f;
            }
            EXPECT_GE(hit.left, 0);
            EXPECT_GE(hit.top, 0);
            // The edges are inclusive, so 639 is the last right edge that passes.
            EXPECT_LT(hit.right, kScreenW);
            EXPECT_LT(hit.bottom, kScreenH);
            for (const auto& [otherName, otherHit] : placed)
                EXPECT_FALSE(Overlap(hit, otherHit)) << "overlaps " << otherName;
            // Added after the comparisons, or the button would be found to overlap itself.
            placed.emplace_back(name, hit);
        }
    }
    // The last page of photographs leads nowhere further.
    CArtset last;
    ASSERT_TRUE(last.MapFile(DataPath("ui/photomenu4/art.bin").c_str()));
    // The lookup of an absent name has to give null and leave no "damaged" message, as the capture
    // is read after it.
    EXPECT_EQ(last.CreateSprite("next"), nullptr);
    EXPECT_FALSE(capture.Contains("damaged"));
}

// The documents the pages open and the instructions, as the viewer's art set holds them.
const char* const kDocuments[] = {
    "text_constitution", "text_ammendments", "text_independence", "text_emancipation",  "text_gettysburg",
    "text_lincoln1",     "text_lincoln2",    "text_bor",          "text_secession",     "text_constitutionconfederacy",
    "text_davis",        "text_lincolnlast", "text_thehouse",     "text_southcarolina", "text_mississippi",
    "text_georgia",      "text_texas",       "text_instructions"};

// The viewer shows a document at 60, 70 through 274 rows of its frame; the scroll bar stands at 567, 55.
constexpr int kDocX = 60, kDocY = 70, kWindowRows = 274, kBarX = 567, kBarY = 55;

TEST_F(ReferenceArt, DocumentsFitTheViewersWindowAndTheLongOnesScroll) {
    ASSERT_TRUE(generatedOk);
    CArtset art;
    ASSERT_TRUE(art.MapFile(DataPath("ui/DocumentsScreen/DocumentsScreen.bin").c_str()));
    // A width of -1 means that no document has been seen yet; the first one sets the width the
    // others must match.
    int width = -1, tallest = 0;
    for (const char* name : kDocuments) {
        SCOPED_TRACE(name);
        CArtsetSprite* doc = art.CreateSprite(name);
        ASSERT_NE(doc, nullptr);
        ASSERT_EQ(doc->GetFrameCount(), 1);
        if (width < 0)
            width = doc->GetWidth();
        EXPECT_EQ(doc->GetWidth(), width); // one window for all of them
        EXPECT_GT(doc->GetHeight(), 100);
        tallest = std::max(tallest, doc->GetHeight());
    }
    CArtsetSprite* instructions = art.CreateSprite("text_instructions");
    ASSERT_NE(instructions, nullptr);
    // 274 + 12 = 286, so the instructions need at least 287 rows.
    EXPECT_GT(instructions->GetHeight(), kWindowRows + 12); // at least one step of the bar
    EXPECT_EQ(tallest, instructions->GetHeight());

    // The frame is open exactly over the document's columns and the window's rows.
    Target t;
    CArtsetSprite* frame = art.CreateSprite("HolyBackground");
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->Draw(&t.desc, 0, 0, false));
    // The last column and row are inside, hence the - 1: the rows run from 70 to 70 + 274 - 1 =
    // 343.
    const ImageRect window{kDocX, kDocY, kDocX + width - 1, kDocY + kWindowRows - 1};
    // Every pixel of the window must keep the marker; a single painted one makes the count fall
    // short.
    EXPECT_EQ(t.MarkedIn(window), width * kWindowRows);
    // Strips two pixels wide along the four sides must be fully painted, here columns 58 and 59.
    // Together with the count above they fix the opening's edges exactly.
    EXPECT_EQ(t.MarkedIn({kDocX - 2, kDocY, kDocX - 1, window.bottom}), 0);
    EXPECT_EQ(t.MarkedIn({window.right + 1, kDocY, window.right + 2, window.bottom}), 0);
    EXPECT_EQ(t.MarkedIn({kDocX, kDocY - 2, window.right, kDocY - 1}), 0);
    EXPECT_EQ(t.MarkedIn({kDocX, window.bottom + 1, window.right, window.bottom + 2}), 0);
    // The document hides the viewer's background wherever it lies in the window.
    Target doc;
    instructions->SetPosition(kDocX, kDocY);
    ASSERT_TRUE(instructions->Draw(&doc.desc, 0, 0, false));
    // Holds because the instructions are taller than the window; a shorter document would leave
    // marked rows below its end.
    EXPECT_EQ(doc.MarkedIn(window), 0);
}

TEST_F(ReferenceArt, TheViewersScrollBarHasArrowsAtTheEndsOfATrackLongerThanItsThumb) {
    ASSERT_TRUE(generatedOk);
    CArtset art;
    ASSERT_TRUE(art.MapFile(DataPath("ui/DocumentsScreen/DocumentsScreen.bin").c_str()));
    // The bar places every part at its corner; each part's art carries its place from there.
    auto placedHit = [&](const char* name, ImageRect& hit) {
        CArtsetSprite* s = art.CreateSprite(name);
        // A missing part makes the assertion at the call fail instead of being dereferenced here.
        if (!s)
            return false;
        s->SetPosition(kBarX, kBarY);
        return s->GetHitRect(&hit);
    };
    ImageRect up{}, down{}, track{};
    ASSERT_TRUE(placedHit("button_uparrow", up));
    ASSERT_TRUE(placedHit("button_downarrow", down));
    ASSERT_TRUE(placedHit("nubBackPlate", track));
    // Both names were found by placedHit above, so the results are used without a null check.
    EXPECT_EQ(art.CreateSprite("button_uparrow")->GetFrameCount(), 6);
    EXPECT_EQ(art.CreateSprite("button_downarrow")->GetFrameCount(), 6);
    // Strictly less, since inclusive edges that are equal would share a row. The order down the
    // screen is up arrow, track, down arrow.
    EXPECT_LT(up.bottom, track.top);
    EXPECT_LT(track.bottom, down.top);
    EXPECT_LT(down.bottom, kScreenH);
    EXPECT_LT(std::max({up.right, down.right, track.right}), kScreenW);
    EXPECT_GE(track.left, kDocX + 490); // right of the document's window
    CArtsetSprite* thumb = art.CreateSprite("nub");
    ASSERT_NE(thumb, nullptr);
    EXPECT_GT(thumb->GetHeight(), 0);
    EXPECT_LE(thumb->GetWidth(), track.right - track.left + 1);
    // A track from row 85 to row 325 with a thumb 16 high would leave 240 - 16 = 224 rows.
    EXPECT_GT(track.bottom - track.top - thumb->GetHeight(), 100); // room to travel
}

TEST_F(ReferenceArt, EveryPhotographSetHasSeveralPhotographsInTheViewersMat) {
    ASSERT_TRUE(generatedOk);
    // The same numbers of pictures as the buttons listed for photomenu1 to photomenu4, 24 sets in
    // all.
    const int perPage[4] = {7, 7, 7, 3};
    for (int page = 0; page < 4; ++page)
        for (int k = 0; k < perPage[page]; ++k) {
            char path[80];
            // Pages count from 0 in the file names, from page0_button0.bin to page3_button2.bin.
            // The longest path has 38 characters, well within the buffer.
            std::snprintf(path, sizeof path, "ui/photographsscreen/page%d_button%d.bin", page, k);
            SCOPED_TRACE(path);
            CArtset set;
            ASSERT_TRUE(set.MapFile(DataPath(path).c_str())); // the folder is matched without case
            CArtsetSprite* photos = set.CreateSprite("photos");
            ASSERT_NE(photos, nullptr);
            ASSERT_GE(photos->GetFrameCount(), 2);
            std::vector<std::vector<std::uint16_t>> shown;
            for (int f = 0; f < photos->GetFrameCount(); ++f) {
                photos->SetFrame(f);
                // A fresh target for each frame, so that the pixels compared below hold that frame
                // alone.
                Target t;
                ASSERT_TRUE(photos->Draw(&t.desc, 0, 0, false));
                ImageRect box{};
                photos->GetBounds(&box);
                EXPECT_GE(box.left, 0);
                EXPECT_LE(box.right, kScreenW);
                EXPECT_LE(box.bottom, 400); // above the viewer's buttons
                // Whole screens are compared, so the same picture at another place counts as
                // different. The comparison is made inside EXPECT_TRUE, which keeps gtest from
                // printing pixel values on failure.
                for (const auto& before : shown)
                    EXPECT_TRUE(before != t.pixels) << "frame " << f << " repeats an earlier one";
                shown.push_back(t.pixels);
            }
        }
}

TEST_F(ReferenceArt, AMonthShowsItsEntryOnlyUnderThePointer) {
    ASSERT_TRUE(generatedOk);
    // The lists are passed as pointers, so they are not copied into the pairs.
    for (const auto& [path, months] : {std::pair{"ui/TimeLineScreenPage1/TimeLineScreenPage1.bin", &kMonths1},
                                       std::pair{"ui/TimeLineScreenPage2/TimeLineScreenPage2.bin", &kMonths2}}) {
        CArtset art;
        ASSERT_TRUE(art.MapFile(DataPath(path).c_str()));
        for (const std::string& name : *months) {
            SCOPED_TRACE(name);
            CArtsetSprite* month = art.CreateSprite(name.c_str());
            ASSERT_NE(month, nullptr);
            ImageRect hit{};
            Target normal, hover;
            month->SetFrame(0);
            // The hit rectangle of the normal state gives the area for the sum below. Untouched
            // pixels plus that area must make 640 * 480 = 307200, so the button has to paint as
            // many pixels as its rectangle holds.
            ASSERT_TRUE(month->GetHitRect(&hit));
            ASSERT_TRUE(month->Draw(&normal.desc, 0, 0, false));
            month->SetFrame(1); // hover
            ASSERT_TRUE(month->Draw(&hover.desc, 0, 0, false));
            // The full width of the screen below the button. Anything the hover state paints
            // beside or above the button is not counted.
            const ImageRect outside{0, hit.bottom + 1, kScreenW - 1, kScreenH - 1};
            ASSERT_LT(hit.bottom + 1, kScreenH);
            // Normally nothing but the button itself is drawn.
            EXPECT_EQ(normal.MarkedIn({0, 0, kScreenW - 1, kScreenH - 1}) +
                          (hit.right - hit.left + 1) * (hit.bottom - hit.top + 1),
                      kScreenW * kScreenH);
            // With the button ending at row 89 the strip holds 640 * 390 = 249600 pixels, and
            // under the pointer fewer than 239600 may stay untouched.
            EXPECT_LT(hover.MarkedIn(outside), normal.MarkedIn(outside) - 10000); // the entry's panel
        }
    }
}

TEST_F(ReferenceArt, TheCreditsAreTallerThanTheWindowAndShowThroughItsHole) {
    ASSERT_TRUE(generatedOk);
    CArtset art;
    ASSERT_TRUE(art.MapFile(DataPath("ui/CreditsScreen/creditsscreen.bin").c_str()));
    CArtsetSprite* text = art.CreateSprite("text");
    ASSERT_NE(text, nullptr);
    EXPECT_GT(text->GetHeight(), kScreenH);
    // A text 400 wide would stand at (640 - 400) / 2 = 120.
    const int x = (kScreenW - text->GetWidth()) / 2; // as the screen places it
    Target t;
    CArtsetSprite* frame = art.CreateSprite("BackgroundWithHole");
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->Draw(&t.desc, 0, 0, false));
    // Open across the text's columns from above its starting row (350) upward.
    EXPECT_EQ(t.MarkedIn({x, 100, x + text->GetWidth() - 1, 360}), text->GetWidth() * 261);
    // The columns beside the text must be painted over the full height, so the hole is nowhere
    // wider than the text.
    EXPECT_EQ(t.MarkedIn({0, 0, x - 1, kScreenH - 1}), 0);
    EXPECT_EQ(t.MarkedIn({x + text->GetWidth(), 0, kScreenW - 1, kScreenH - 1}), 0);
    // Rows 410 to 479. Within the text's columns, rows 0 to 99 and 361 to 409 are left free by
    // these checks.
    EXPECT_EQ(t.MarkedIn({0, 410, kScreenW - 1, kScreenH - 1}), 0); // the OK button's strip is covered
}

} // namespace
