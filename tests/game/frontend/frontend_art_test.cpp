// The generated front-end art sets: every element the menus, dialogs and end screens ask for,
// buttons of six frames whose labels show, and layouts in which buttons, the fields and lists
// the screens place themselves, and scroll bars keep clear of one another.

#include "engine/ui/art_set.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_scroll_bar.h"
#include "platform/debug/debug.h"
#include "tests/game/generated_data.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The kind decides what an element is tested for. Buttons and arrows get the same checks, six
// frames with a hit rectangle and an image in each, and both go through the label test; pictures
// and hit areas are left out of that one.
enum class Kind {
    Button,  // six frames with a hit rectangle and a label
    Arrow,   // six frames with a hit rectangle, a glyph for a label
    Picture, // at least one frame with an image
    Hit,     // a hit rectangle and no image
};

struct Element {
    const char* name;
    Kind kind;
};

// The file is relative to the generated data folder, which LoadSet puts in front of it.
struct Set {
    const char* file;
    std::vector<Element> elements;
};

// Built on the first call and kept, so the reference stays valid for the whole run. An element
// added here is looked for by the first test, and as a Button or Arrow it is also drawn and
// searched for a label.
const std::vector<Set>& Sets() {
    static const std::vector<Set> sets = {
        {"ui/splashscreen/splashscreen.bin", {{"Background", Kind::Picture}, {"NillButton", Kind::Hit}}},
        {"ui/mainmenu/mainmenu.bin",
         {{"Background", Kind::Picture},
          {"Button_New", Kind::Button},
          {"Button_Reference", Kind::Button},
          {"Button_Load", Kind::Button},
          {"Button_History", Kind::Button},
          {"Button_Options", Kind::Button},
          {"Button_Credits", Kind::Button},
          {"Button_Exit", Kind::Button},
          {"Button_Instructions", Kind::Button}}},
        {"ui/newgamescreen/newgamescreen.bin",
         {{"Background", Kind::Picture},
          {"button_cpu", Kind::Button},
          {"button_network", Kind::Button},
          {"button_hotseat", Kind::Button},
          {"button_aivsai", Kind::Button},
          {"button_start", Kind::Button},
          {"button_back", Kind::Button},
          {"button_easy", Kind::Button},
          {"button_medium", Kind::Button},
          {"button_hard", Kind::Button}}},
        {"ui/gameplaysettings/gameplaysettings.bin",
         {{"Background", Kind::Picture},
          {"button_union", Kind::Button},
          {"button_confed", Kind::Button},
          {"button_continue", Kind::Button},
          {"button_back", Kind::Button},
          {"starting_units_left", Kind::Arrow},
          {"starting_units_right", Kind::Arrow},
          {"starting_cash_left", Kind::Arrow},
          {"starting_cash_right", Kind::Arrow},
          {"autoplace_units_left", Kind::Arrow},
          {"autoplace_units_right", Kind::Arrow},
          {"game_style_left", Kind::Arrow},
          {"game_style_right", Kind::Arrow}}},
        {"ui/historicalreenactment/historicalreenactment.bin",
         {{"Background", Kind::Picture},
          {"button_continue", Kind::Button},
          {"button_back", Kind::Button},
          {"highlightbar", Kind::Picture},
          {"ScrollUp", Kind::Arrow},
          {"ScrollDown", Kind::Arrow},
          {"vert_scrollbar", Kind::Picture},
          {"vert_scrollnub", Kind::Picture}}},
        {"ui/loadgamescreen/loadgamescreen.bin",
         {{"Background", Kind::Picture},
          {"Button_Load", Kind::Button},
          {"Button_MainMenu", Kind::Button},
          {"highlight", Kind::Picture},
          {"ScrollUp", Kind::Arrow},
          {"ScrollDown", Kind::Arrow},
          {"slider_bar", Kind::Picture},
          {"scroll_nub", Kind::Picture}}},
        {"ui/Save_Game_Screen/save_game_screen.bin",
         {{"Background", Kind::Picture},
          {"button_cancel", Kind::Button},
          {"button_save", Kind::Button},
          {"button_delete", Kind::Button},
          {"highlight", Kind::Picture},
          {"IncButton", Kind::Arrow},
          {"DecButton", Kind::Arrow},
          {"vert_scrollbar", Kind::Picture},
          {"vert_scrollnub", Kind::Picture},
          {"cursor", Kind::Picture}}},
        {"ui/EscapeMenu/EscapeMenu.bin",
         {{"Background", Kind::Picture},
          {"ResumeGame", Kind::Button},
          {"Button_SaveGame", Kind::Button},
          {"AbortGame", Kind::Button}}},
        {"ui/settingsscreen/settingsscreen.bin",
         {{"Background", Kind::Picture},
          {"Button_Accept", Kind::Button},
          {"Button_AutoConfigure", Kind::Button},
          {"Button_Shadow_Left", Kind::Arrow},
          {"Button_Shadow_Right", Kind::Arrow},
          {"Button_Resolution_Left", Kind::Arrow},
          {"Button_Resolution_Right", Kind::Arrow},
          {"Button_Scenery_Left", Kind::Arrow},
          {"Button_Scenery_Right", Kind::Arrow},
          {"Button_Texture_Left", Kind::Arrow},
          {"Button_Texture_Right", Kind::Arrow},
          {"Button_Color_Left", Kind::Arrow},
          {"Button_Color_Right", Kind::Arrow},
          {"Button_Lighting_Left", Kind::Arrow},
          {"Button_Lighting_Right", Kind::Arrow},
          {"Button_Sound_Left", Kind::Arrow},
          {"Button_Sound_Right", Kind::Arrow},
          {"Button_Music_Left", Kind::Arrow},
          {"Button_Music_Right", Kind::Arrow}}},
        {"ui/WinLose/NorthVictory.bin", {{"Movie", Kind::Picture}, {"NillButton", Kind::Hit}}},
        {"ui/WinLose/SouthVictory.bin", {{"Movie", Kind::Picture}, {"NillButton", Kind::Hit}}},
        {"ui/WinLose/victory.bin", {{"Message", Kind::Picture}}},
        {"ui/WinLose/defeat.bin", {{"Message", Kind::Picture}}},
        {"ui/chatscreen/chatscreen.bin", {{"background", Kind::Picture}}},
    };
    return sets;
}

// Edges are inclusive, so sharing a single column or row counts as overlap: a rectangle ending at
// x = 243 meets one starting at 243 but not one starting at 244, provided their rows meet too.
bool Overlap(const ImageRect& a, const ImageRect& b) {
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// The right and bottom edges belong to the rectangle, so the last one that fits a width of 640 is
// 639; 640 is already outside.
bool Inside(const ImageRect& r, int w, int h) {
    return r.left >= 0 && r.top >= 0 && r.right < w && r.bottom < h;
}

std::string Describe(const ImageRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Loads art sets from the generated data and draws single frames in memory, without a window. Each
// test loads its sets afresh and keeps a set alive while it uses the set's sprites, so frames and
// positions changed in one test do not reach another.
class FrontEndArt : public testsupport::GeneratedDataTest {
protected:
    // Gives null when the set cannot be loaded; the callers assert on that before they ask for a
    // sprite.
    std::unique_ptr<CArtset> LoadSet(const char* file) {
        auto art = std::make_unique<CArtset>();
        if (!art->Load((generated->Path() + "/data/" + file).c_str()))
            return nullptr;
        return art;
    }

    // The frame drawn alone, as the game's 16-bit colour buffer holds it (5-6-5), into a
    // picture of its hit rectangle's size.
    static std::vector<std::uint16_t> DrawFrame(CArtsetSprite* sprite, int frame, ImageRect& rect) {
        // The hit rectangle moves with the sprite, and an earlier call has left the sprite
        // shifted. With a rectangle starting at x = 100, the first call leaves the sprite at -100;
        // without this reset the next would read a left edge of 0 and draw the frame 100 pixels
        // off.
        sprite->SetPosition(0, 0);
        sprite->SetFrame(frame);
        std::vector<std::uint16_t> pixels;
        // A frame without a hit rectangle gives an empty picture, which the label test asserts
        // against for frame 0.
        if (!sprite->GetHitRect(&rect))
            return pixels;
        // Both edges are part of the rectangle, hence the + 1: 0 to 639 is 640 pixels wide.
        const int w = rect.right - rect.left + 1, h = rect.bottom - rect.top + 1;
        // Pixels that the frame leaves undrawn stay 0, which is black, and so never count as light
        // letters.
        pixels.assign(static_cast<std::size_t>(w) * h, 0);
        // The surface writes straight into the vector's memory, so the vector must keep its size
        // while the surface is in use. A row takes w * 2 bytes, with no padding between rows.
        SurfaceDesc target{reinterpret_cast<std::uint8_t*>(pixels.data()), w, h, w * 2, 16};
        // Moves the sprite so that the hit rectangle's top left corner falls on the first pixel of
        // the picture.
        sprite->SetPosition(static_cast<float>(-rect.left), static_cast<float>(-rect.top));
        sprite->Draw(&target, 0, 0, false);
        return pixels;
    }
};

TEST_F(FrontEndArt, EverySetHasEveryElementTheScreensAskFor) {
    ASSERT_TRUE(generatedOk);
    // Listens before the first set is loaded, so that the check at the end covers the log of every
    // load in the loop.
    platform::DebugCapture capture;
    for (const Set& set : Sets()) {
        SCOPED_TRACE(set.file);
        std::unique_ptr<CArtset> art = LoadSet(set.file);
        ASSERT_NE(art, nullptr);
        for (const Element& e : set.elements) {
            SCOPED_TRACE(e.name);
            CArtsetSprite* sprite = art->CreateSprite(e.name);
            ASSERT_NE(sprite, nullptr);
            ImageRect hit{};
            switch (e.kind) {
                case Kind::Button:
                case Kind::Arrow:
                    EXPECT_EQ(sprite->GetFrameCount(), 6);
                    // Goes by the sprite's own count rather than by 6, so that a sprite with a
                    // wrong count still has the frames it does have checked.
                    for (int f = 0; f < sprite->GetFrameCount(); ++f) {
                        sprite->SetFrame(f);
                        EXPECT_TRUE(sprite->GetHitRect(&hit)) << "frame " << f;
                        EXPECT_GT(sprite->GetWidth(), 1) << "frame " << f;
                    }
                    break;
                case Kind::Picture:
                    EXPECT_GE(sprite->GetFrameCount(), 1);
                    // Looks at the frame a new sprite stands on; the other frames of a picture are
                    // not measured here.
                    EXPECT_GT(sprite->GetWidth(), 1);
                    break;
                case Kind::Hit:
                    EXPECT_TRUE(sprite->GetHitRect(&hit));
                    // No image means a width of 0, so the element takes clicks without showing
                    // anything.
                    EXPECT_EQ(sprite->GetWidth(), 0);
                    break;
            }
        }
    }
    EXPECT_FALSE(capture.Contains("damaged"));
}

// Light letters on the normal frame, clear of the button's sides (a label too wide would be cut
// there), and the hover, pressed and chosen frames each looking different.
TEST_F(FrontEndArt, ButtonsShowTheirLabelsAndTheirStates) {
    ASSERT_TRUE(generatedOk);
    for (const Set& set : Sets()) {
        SCOPED_TRACE(set.file);
        std::unique_ptr<CArtset> art = LoadSet(set.file);
        ASSERT_NE(art, nullptr);
        for (const Element& e : set.elements) {
            if (e.kind != Kind::Button && e.kind != Kind::Arrow)
                continue;
            SCOPED_TRACE(e.name);
            CArtsetSprite* sprite = art->CreateSprite(e.name);
            ASSERT_NE(sprite, nullptr);
            ImageRect rect{};
            std::vector<std::vector<std::uint16_t>> frames;
            // The rectangle is overwritten by each frame and ends as that of frame 5. The column
            // arithmetic below applies its width to frame 0, so it relies on the frames sharing
            // one width.
            for (int f = 0; f < 6; ++f)
                frames.push_back(DrawFrame(sprite, f, rect));
            ASSERT_FALSE(frames[0].empty());
            // Compares the first four frames pairwise, six comparisons in all. Frames 4 and 5 are
            // drawn but may look like any other.
            for (int a = 0; a < 4; ++a)
                for (int b = a + 1; b < 4; ++b)
                    EXPECT_NE(frames[a], frames[b]) << "frames " << a << " and " << b;
            const int w = rect.right - rect.left + 1;
            int light = 0, atSides = 0;
            for (std::size_t i = 0; i < frames[0].size(); ++i) {
                const std::uint16_t p = frames[0][i];
                // Widens the 5-6-5 colour to about eight bits a channel by shifting, so the
                // largest values are 248, 252 and 248 rather than 255.
                const int red = (p >> 11) << 3, green = ((p >> 5) & 63) << 2, blue = (p & 31) << 3;
                // In the stored bits this asks for red from 23 (184), green from 46 (184) and blue
                // from 19 (152). The lower bar for blue lets warm, slightly yellow letters count
                // as light.
                if (red > 180 && green > 180 && blue > 150) {
                    ++light;
                    // The picture is stored row by row, so the remainder is the column: with w =
                    // 100, pixel 205 lies in column 5 of row 2.
                    const int x = static_cast<int>(i) % w;
                    // Adds one for a light pixel in the four outermost columns on either side;
                    // with w = 100 these are 0 to 3 and 96 to 99.
                    atSides += x < 4 || x >= w - 4;
                }
            }
            // A handful of stray light pixels is not a label, so a blank button fails here.
            EXPECT_GT(light, 12);
            EXPECT_EQ(atSides, 0);
        }
    }
}

// Where each screen puts things: its buttons at the place it gives them, the fields and lists it
// places itself, and its scroll bar's arrows and track at the bar's point.
struct Placed {
    const char* name;
    // Where the screen puts the sprite, on top of the element's own place in the set. The default
    // of 0, 0 leaves it where the set has it.
    int x = 0, y = 0;
};

// Positions and fields are both counted from the background's top left corner, not from the
// screen's, and the fields have inclusive edges.
struct LayoutCase {
    const char* file;
    std::vector<Placed> placed;
    std::vector<ImageRect> fields;
};

// These places are written out by hand, so a screen that moves a field, a list or a scroll bar
// needs the same change here for the test to mean anything. A set with a single field and no
// buttons, like the chat screen's, is tested just for fitting its background.
const std::vector<LayoutCase>& Layouts() {
    static const std::vector<LayoutCase> layouts = {
        {"ui/mainmenu/mainmenu.bin",
         {{"Button_New"},
          {"Button_Reference"},
          {"Button_Load"},
          {"Button_History"},
          {"Button_Options"},
          {"Button_Credits"},
          {"Button_Exit"},
          {"Button_Instructions"}},
         {}},
        {"ui/newgamescreen/newgamescreen.bin",
         {{"button_cpu"},
          {"button_network"},
          {"button_hotseat"},
          {"button_aivsai"},
          {"button_start"},
          {"button_back"},
          {"button_easy"},
          {"button_medium"},
          {"button_hard"}},
         {{120, 395, 520, 415}}}, // the screen's notice
        {"ui/gameplaysettings/gameplaysettings.bin",
         {{"button_union"},
          {"button_confed"},
          {"button_continue"},
          {"button_back"},
          {"starting_units_left"},
          {"starting_units_right"},
          {"starting_cash_left"},
          {"starting_cash_right"},
          {"autoplace_units_left"},
          {"autoplace_units_right"},
          {"game_style_left"},
          {"game_style_right"}},
         {{148, 245, 311, 272},
          {325, 245, 488, 272},
          {148, 332, 311, 359},
          {319, 332, 482, 359},
          {120, 395, 520, 415}}},
        {"ui/historicalreenactment/historicalreenactment.bin",
         {{"button_continue"},
          {"button_back"},
          {"ScrollUp", 533, 131},
          {"ScrollDown", 533, 131},
          {"vert_scrollbar", 533, 131}},
         {{88, 119, 243, 365}, {257, 119, 487, 140}, {257, 140, 487, 365}}},
        {"ui/loadgamescreen/loadgamescreen.bin",
         {{"Button_Load"}, {"Button_MainMenu"}, {"ScrollUp"}, {"ScrollDown"}, {"slider_bar"}},
         {{90, 130, 485, 365}, {90, 370, 485, 392}}}, // the list and its error line
        {"ui/Save_Game_Screen/save_game_screen.bin",
         {{"button_cancel"}, {"button_save"}, {"button_delete"}, {"IncButton"}, {"DecButton"}, {"vert_scrollbar"}},
         {{90, 168, 486, 365}, {85, 107, 333, 125}}},
        {"ui/EscapeMenu/EscapeMenu.bin",
         {{"ResumeGame", 11, 20}, {"Button_SaveGame", 11, 90}, {"AbortGame", 11, 146}},
         {}},
        {"ui/settingsscreen/settingsscreen.bin",
         {{"Button_Accept"},
          {"Button_AutoConfigure"},
          {"Button_Shadow_Left"},
          {"Button_Shadow_Right"},
          {"Button_Resolution_Left"},
          {"Button_Resolution_Right"},
          {"Button_Scenery_Left"},
          {"Button_Scenery_Right"},
          {"Button_Texture_Left"},
          {"Button_Texture_Right"},
          {"Button_Color_Left"},
          {"Button_Color_Right"},
          {"Button_Lighting_Left"},
          {"Button_Lighting_Right"},
          {"Button_Sound_Left"},
          {"Button_Sound_Right"},
          {"Button_Music_Left"},
          {"Button_Music_Right"}},
         {{53, 124, 207, 144},
          {53, 221, 207, 241},
          {151, 325, 305, 345},
          {245, 124, 399, 144},
          {243, 221, 397, 241},
          {339, 325, 493, 345},
          {433, 124, 587, 144},
          {431, 221, 585, 241}}},
        {"ui/chatscreen/chatscreen.bin", {}, {{7, 7, 304, 23}}},
    };
    return layouts;
}

TEST_F(FrontEndArt, ButtonsFieldsAndListsKeepClearOfOneAnother) {
    ASSERT_TRUE(generatedOk);
    for (const LayoutCase& c : Layouts()) {
        SCOPED_TRACE(c.file);
        std::unique_ptr<CArtset> art = LoadSet(c.file);
        ASSERT_NE(art, nullptr);
        CArtsetSprite* background = art->CreateSprite("Background");
        ASSERT_NE(background, nullptr);
        // The background's size is the limit for everything placed on it, and it must itself fit
        // the 640 x 480 screen.
        const int w = background->GetWidth(), h = background->GetHeight();
        EXPECT_LE(w, 640);
        EXPECT_LE(h, 480);
        std::vector<std::pair<std::string, ImageRect>> rects;
        for (const Placed& p : c.placed) {
            CArtsetSprite* sprite = art->CreateSprite(p.name);
            ASSERT_NE(sprite, nullptr) << p.name;
            sprite->SetPosition(static_cast<float>(p.x), static_cast<float>(p.y));
            ImageRect r{};
            // Scroll bar tracks are listed among the sets as mere pictures, but here they need a
            // hit rectangle as well.
            ASSERT_TRUE(sprite->GetHitRect(&r)) << p.name;
            EXPECT_TRUE(Inside(r, w, h)) << p.name << " at " << Describe(r);
            rects.emplace_back(p.name, r);
        }
        for (const ImageRect& f : c.fields) {
            EXPECT_TRUE(Inside(f, w, h)) << "field " << Describe(f);
            // The word at the front of the name is how the pair check below tells fields from
            // elements, so no element in the table may have a name that begins with it.
            rects.emplace_back("field " + Describe(f), f);
        }
        // Takes each pair once: the escape menu's three buttons make three pairs, and the chat
        // screen's lone field makes none. Two fields may overlap, but a field and an element, or
        // two elements, may not.
        for (std::size_t a = 0; a < rects.size(); ++a)
            for (std::size_t b = a + 1; b < rects.size(); ++b) {
                // The historical title and description share their edge row.
                if (rects[a].first.rfind("field", 0) == 0 && rects[b].first.rfind("field", 0) == 0)
                    continue;
                EXPECT_FALSE(Overlap(rects[a].second, rects[b].second))
                    << rects[a].first << " " << Describe(rects[a].second) << " and " << rects[b].first << " "
                    << Describe(rects[b].second);
            }
    }
}

// The lists' parts as the toolkit builds them: a scroll bar whose thumb can travel, highlights
// as wide as their lists and as high as one line of the lists' font (the world's font 11).
TEST_F(FrontEndArt, ScrollBarsTravelAndHighlightsCoverOneLine) {
    ASSERT_TRUE(generatedOk);
    struct Bar {
        const char* file;
        int x, y;
        // In the order in which the scroll bar's constructor takes its sprites, down before up. In
        // the save screen's set the DecButton stands in the down place and the IncButton in the up
        // place.
        const char *down, *up, *track, *thumb;
    };
    for (const Bar& b :
         {Bar{"ui/historicalreenactment/historicalreenactment.bin", 533, 131, "ScrollDown", "ScrollUp",
              "vert_scrollbar", "vert_scrollnub"},
          Bar{"ui/loadgamescreen/loadgamescreen.bin", 0, 0, "ScrollDown", "ScrollUp", "slider_bar", "scroll_nub"},
          Bar{"ui/Save_Game_Screen/save_game_screen.bin", 0, 0, "DecButton", "IncButton", "vert_scrollbar",
              "vert_scrollnub"}}) {
        SCOPED_TRACE(b.file);
        std::unique_ptr<CArtset> art = LoadSet(b.file);
        ASSERT_NE(art, nullptr);
        // The constructor alone works out the travel from the sprites, so the bar is neither drawn
        // nor stepped. A thumb nearly as long as its track would leave too little of it.
        CUIVertScrollBar bar(b.x, b.y, art->CreateSprite(b.down), art->CreateSprite(b.up), art->CreateSprite(b.track),
                             art->CreateSprite(b.thumb), 0, 0, 100);
        EXPECT_GT(bar.travel, 40);
    }

    CFontManager fonts((generated->Path() + "/data/fonts").c_str());
    // The expected highlight heights come from this font, so its settings have to follow those of
    // the lists' font.
    CFont* listFont = fonts.GetFont("Type No. 12", 16, 0xC8AF7D, true, false, false, 1, 1, 0, 2);
    ASSERT_NE(listFont, nullptr);
    struct Highlight {
        const char* file;
        const char* name;
        int width, height;
    };
    // The widths repeat the lists' edges from the layout table, both ends included: 90 to 485 is
    // 396 pixels, 90 to 486 is 397 and 88 to 243 is 156. The load and save bars are 8 pixels
    // higher than a line of text, while the historical one has a fixed height.
    for (const Highlight& hl :
         {Highlight{"ui/loadgamescreen/loadgamescreen.bin", "highlight", 485 - 90 + 1, listFont->GetLineHeight() + 8},
          Highlight{"ui/Save_Game_Screen/save_game_screen.bin", "highlight", 486 - 90 + 1,
                    listFont->GetLineHeight() + 8},
          // The historical bar moves 24 pixels a line.
          Highlight{"ui/historicalreenactment/historicalreenactment.bin", "highlightbar", 243 - 88 + 1, 24}}) {
        SCOPED_TRACE(hl.file);
        std::unique_ptr<CArtset> art = LoadSet(hl.file);
        ASSERT_NE(art, nullptr);
        CArtsetSprite* sprite = art->CreateSprite(hl.name);
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(sprite->GetWidth(), hl.width);
        EXPECT_EQ(sprite->GetHeight(), hl.height);
        EXPECT_EQ(sprite->GetHotSpotX(), 0); // placed at the list's corner
        EXPECT_EQ(sprite->GetHotSpotY(), 0);
    }
}

// The end screens: a 640 x 336 animation of several frames under a full-screen skip button, and
// a message inside the animation's picture.
TEST_F(FrontEndArt, EndScreensAnimateAndTheMessageLiesOnThePicture) {
    ASSERT_TRUE(generatedOk);
    for (const char* file : {"ui/WinLose/NorthVictory.bin", "ui/WinLose/SouthVictory.bin"}) {
        SCOPED_TRACE(file);
        std::unique_ptr<CArtset> art = LoadSet(file);
        ASSERT_NE(art, nullptr);
        CArtsetSprite* movie = art->CreateSprite("Movie");
        ASSERT_NE(movie, nullptr);
        EXPECT_GT(movie->GetFrameCount(), 2);
        // The frames must agree in size, since the picture is centred by it: a frame of another
        // height would no longer fit the same place.
        for (int f = 0; f < movie->GetFrameCount(); ++f) {
            movie->SetFrame(f);
            EXPECT_EQ(movie->GetWidth(), 640);
            EXPECT_EQ(movie->GetHeight(), 336);
        }
        CArtsetSprite* skip = art->CreateSprite("NillButton");
        ASSERT_NE(skip, nullptr);
        ImageRect r{};
        // The skip area covers the whole screen, not just the picture. A centred picture 336 high
        // leaves 72 rows free above and below it, and a click there must count too.
        ASSERT_TRUE(skip->GetHitRect(&r));
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.right, 639);
        EXPECT_EQ(r.bottom, 479);
    }
    for (const char* file : {"ui/WinLose/victory.bin", "ui/WinLose/defeat.bin"}) {
        SCOPED_TRACE(file);
        std::unique_ptr<CArtset> art = LoadSet(file);
        ASSERT_NE(art, nullptr);
        CArtsetSprite* message = art->CreateSprite("Message");
        ASSERT_NE(message, nullptr);
        ImageRect bounds{};
        // Measures the message as it stands on its last frame; the earlier frames are not checked.
        message->SetFrame(message->GetFrameCount() - 1);
        ASSERT_NE(message->GetBounds(&bounds), nullptr);
        // The limits are the picture's 640 x 336, not the screen's 480 rows, so the lowest row the
        // message may use is 335.
        EXPECT_TRUE(Inside(bounds, 640, 336)) << Describe(bounds);
    }
}

} // namespace
