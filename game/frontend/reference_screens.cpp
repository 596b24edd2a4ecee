/*
 * Builds a small library of reference screens: pages of buttons driven by constant tables, a
 * scrolling document viewer, a photograph viewer and the rolling credits. A page class only binds
 * its table to a shared base, whose Activate makes the widgets and whose Update turns a clicked id
 * into the next screen. A page that opens a viewer gives it a return code or page number, from
 * which the viewer makes a new page on the way back, so no screen points to another. They all
 * leave through one helper, which stays on the current screen when there is no next one.
 */
#include "game/frontend/reference_screens.h"

#include "engine/core/debug.h"
#include "engine/core/game_world.h"
#include "engine/ui/art_set.h"
#include "engine/ui/ui_button.h"
#include "engine/ui/ui_element.h"
#include "engine/ui/ui_manager.h"
#include "engine/ui/ui_scroll_bar.h"
#include "game/campaign/dialog_layout.h"
#include "game/frontend/front_end.h"
#include "game/frontend/screen_flow.h"
#include "platform/input/keys.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Leaves for the next screen, pushed above this one. Without one (it could not be made) the
// screen stays, so the player is never left without a screen.
void Leave(CUIActionLayer* from, CGameActionLayer* next, int id) {
    CUIManager* ui = GetLayerUIManager(from);
    // A null next screen is an expected case: Follow(), NewPhotographsPage() and the document
    // viewer's switch return or keep null for a value they do not know. The button goes back to
    // normal so it can be clicked again.
    if (!next) {
        DebugPrintf("%s: the next screen is not available; staying.\n", from->GetName());
        if (ui)
            ui->SetStateIfId(id, UI_NORMAL);
        return;
    }
    if (ui)
        ui->SetStateIfId(id, UI_HOVER);
    GoToScreen(from, next, true);
}

// Maps a screen's art set and puts its "Background" at 0, 0 under everything else.
DialogLayout OpenLayout(CUIActionLayer* screen, CUIManager* ui, const char* path) {
    // The screen's name labels the layout. The layout is returned so that the caller can take its
    // other sprites from the same art set.
    DialogLayout layout(screen, screen->GetName(), path, DialogLayout::Read::Mapped);
    screen->clearBeforeDraw = true;
    ui->AddChild(new CUISprite(-1, layout.Sprite("Background"), 0, 0));
    return layout;
}

// Adds a button with the shell's click and rollover sounds. The hot key is left at -1, none, by
// every caller but the credits.
void AddShellButton(CUIManager* ui, const DialogLayout& layout, int id, const char* element, int hotKey = -1) {
    ui->AddChild(new CUIButton(id, layout.Sprite(element), 0, 0, hotKey, GlobalDialogSound(UI_SOUND_SHELL_CLICK),
                               GlobalDialogSound(UI_SOUND_SHELL_ROLLOVER)));
}

// These are element names in the page's art set and must match it letter for letter, so the
// spelling "febuary" has to stay. A month's position sets its button id: 1861_january, at index 2,
// gets kFirstExtra + 2.
constexpr const char* kMonthsPage1[] = {
    "1860_november", "1860_december", "1861_january", "1861_febuary",   "1861_march",    "1861_april", "1861_may",
    "1861_june",     "1861_july",     "1861_october", "1861_november",  "1862_febuary",  "1862_march", "1862_april",
    "1862_may",      "1862_june",     "1862_august",  "1862_september", "1862_december",
};

// Not in order of date. The order affects only the ids and the sequence in which the buttons are
// added.
constexpr const char* kMonthsPage2[] = {
    "1863_november", "1863_july",   "1863_january",   "1863_may",      "1863_september", "1864_may",     "1864_june",
    "1864_november", "1864_august", "1864_september", "1864_december", "1865_febuary",   "1865_january", "1865_april",
};

// Gives each screen class a plain creator function of one common type, so the tables below can be
// constants that hold a pointer to it.
template <typename T>
CGameActionLayer* Make() {
    return new T;
}

// A link has either a creator for the next screen or the name of a document to open in the viewer.
// Follow() tests the creator first, so a document name beside one would be ignored.
constexpr ReferenceLink kHubLinks[] = {
    {CReferenceScreen::kButtonBack, "button_back", NewMainMenu, nullptr},
    {CReferenceScreen::kButtonDocuments, "button_documents", Make<CDocumentsPage1>, nullptr},
    {CReferenceScreen::kButtonPhotographs, "button_photographs", Make<CPhotographsPage1>, nullptr},
    {CReferenceScreen::kButtonTimeline, "button_timeline", Make<CTimelineScreenPage1>, nullptr},
};

// Ids must be unique within a table, since the first match is followed, and must stay clear of the
// range from kFirstExtra, which the photograph and month buttons use. The document names are
// element names in the viewer's art set, so "text_ammendments" must keep its spelling.
constexpr ReferenceLink kPage1Links[] = {
    {1, "button_back", Make<CReferenceScreen>, nullptr},      {2, "button_constitution", nullptr, "text_constitution"},
    {3, "button_amendments", nullptr, "text_ammendments"},    {4, "button_independence", nullptr, "text_independence"},
    {5, "button_emancipation", nullptr, "text_emancipation"}, {6, "button_gettysburg", nullptr, "text_gettysburg"},
    {7, "button_lincoln1", nullptr, "text_lincoln1"},         {8, "button_lincoln2", nullptr, "text_lincoln2"},
    {9, "button_page2", Make<CDocumentsPage2>, nullptr},
};

// The element button_constitution also occurs on page 1. The two do not clash, because each page
// looks it up in its own art set, and they open different documents.
constexpr ReferenceLink kPage2Links[] = {
    {1, "button_back", Make<CDocumentsPage1>, nullptr},
    {2, "button_bor", nullptr, "text_bor"},
    {3, "button_secession", nullptr, "text_secession"},
    {4, "button_causes", Make<CDocumentsCauses>, nullptr},
    {5, "button_constitution", nullptr, "text_constitutionconfederacy"},
    {6, "button_davis", nullptr, "text_davis"},
    {7, "button_lincolnlast", nullptr, "text_lincolnlast"},
    {8, "button_thehouse", nullptr, "text_thehouse"},
};

constexpr ReferenceLink kCausesLinks[] = {
    {1, "backbutton", Make<CDocumentsPage2>, nullptr},
    {2, "South_Carolina", nullptr, "text_southcarolina"},
    {3, "Mississippi", nullptr, "text_mississippi"},
    {4, "Georgia", nullptr, "text_georgia"},
    {5, "Texas", nullptr, "text_texas"},
};

constexpr ReferenceLink kPhotographs1Links[] = {{1, "back", Make<CReferenceScreen>, nullptr},
                                                {2, "next", Make<CPhotographsPage2>, nullptr}};
constexpr ReferenceLink kPhotographs2Links[] = {{1, "back", Make<CPhotographsPage1>, nullptr},
                                                {2, "next", Make<CPhotographsPage3>, nullptr}};
constexpr ReferenceLink kPhotographs3Links[] = {{1, "back", Make<CPhotographsPage2>, nullptr},
                                                {2, "next", Make<CPhotographsPage4>, nullptr}};
// The last photograph page has no way forward, only back.
constexpr ReferenceLink kPhotographs4Links[] = {{1, "back", Make<CPhotographsPage3>, nullptr}};

constexpr ReferenceLink kTimeline1Links[] = {{1, "button_back", Make<CReferenceScreen>, nullptr},
                                             {2, "button_next", Make<CTimelineScreenPage2>, nullptr}};
constexpr ReferenceLink kTimeline2Links[] = {{1, "button_back", Make<CTimelineScreenPage1>, nullptr},
                                             {2, "button_done", Make<CReferenceScreen>, nullptr}};
// The array length is deduced from the table, so the count in the spec follows when a link is
// added or removed. The same goes for the two builders below.
template <std::size_t N>
constexpr ReferencePageSpec Page(const char* name, const char* path, const ReferenceLink (&links)[N],
                                 std::int32_t returnCode = 0) {
    return {name, path, links, N, returnCode, 0, 0, nullptr, 0};
}
// The layout path stays null here: a page number other than 0 makes Activate take the path from
// kPhotographLayouts. The months stay empty, which matters because photographs and months share
// one id range.
template <std::size_t N>
constexpr ReferencePageSpec PhotographPage(const char* name, int page, const ReferenceLink (&links)[N], int count) {
    return {name, nullptr, links, N, 0, page, count, nullptr, 0};
}
template <std::size_t N, std::size_t M>
constexpr ReferencePageSpec TimelinePage(const char* name, const char* path, const ReferenceLink (&links)[N],
                                         const char* const (&months)[M]) {
    return {name, path, links, N, 0, 0, 0, months, M};
}

constexpr const char* kPhotographLayouts[] = {"data/ui/photomenu1/art.bin", "data/ui/photomenu2/art.bin",
                                              "data/ui/photomenu3/art.bin", "data/ui/photomenu4/art.bin"};

} // namespace

// ---- pages ----

// The pages' tables live as long as the program.
constexpr ReferencePageSpec kHub = Page("<Reference Screen>", CReferenceScreen::kLayoutPath, kHubLinks);
// The return code is handed to each document opened from this page, so that its Back button leads
// here again. Pages without document links keep 0.
constexpr ReferencePageSpec kDocuments1 =
    Page("<Documents Page 1>", CDocumentsPage1::kLayoutPath, kPage1Links, DOCUMENTS_RETURN_PAGE1);
constexpr ReferencePageSpec kDocuments2 =
    Page("<Documents Page 2>", CDocumentsPage2::kLayoutPath, kPage2Links, DOCUMENTS_RETURN_PAGE2);
constexpr ReferencePageSpec kCauses =
    Page("<Documents Causes>", CDocumentsCauses::kLayoutPath, kCausesLinks, DOCUMENTS_RETURN_CAUSES);
// The last number is how many photograph buttons the page has: 7 gives button0 to button6, while
// page 4 has only button0 to button2.
constexpr ReferencePageSpec kPhotographs1 = PhotographPage("<Photographs Page 1>", 1, kPhotographs1Links, 7);
constexpr ReferencePageSpec kPhotographs2 = PhotographPage("<Photographs Page 2>", 2, kPhotographs2Links, 7);
constexpr ReferencePageSpec kPhotographs3 = PhotographPage("<Photographs Page 3>", 3, kPhotographs3Links, 7);
constexpr ReferencePageSpec kPhotographs4 = PhotographPage("<Photographs Page 4>", 4, kPhotographs4Links, 3);
constexpr ReferencePageSpec kTimeline1 =
    TimelinePage("<Timeline Page 1>", CTimelineScreenPage1::kLayoutPath, kTimeline1Links, kMonthsPage1);
constexpr ReferencePageSpec kTimeline2 =
    TimelinePage("<Timeline Page 2>", CTimelineScreenPage2::kLayoutPath, kTimeline2Links, kMonthsPage2);

CReferenceScreen::CReferenceScreen() : CReferencePage(kHub) {}
CDocumentsPage1::CDocumentsPage1() : CReferencePage(kDocuments1) {}
CDocumentsPage2::CDocumentsPage2() : CReferencePage(kDocuments2) {}
CDocumentsCauses::CDocumentsCauses() : CReferencePage(kCauses) {}
CPhotographsPage1::CPhotographsPage1() : CPhotographsPage(kPhotographs1) {}
CPhotographsPage2::CPhotographsPage2() : CPhotographsPage(kPhotographs2) {}
CPhotographsPage3::CPhotographsPage3() : CPhotographsPage(kPhotographs3) {}
CPhotographsPage4::CPhotographsPage4() : CPhotographsPage(kPhotographs4) {}
CTimelineScreenPage1::CTimelineScreenPage1() : CReferencePage(kTimeline1) {}
CTimelineScreenPage2::CTimelineScreenPage2() : CReferencePage(kTimeline2) {}

void CReferencePage::Activate(bool) {
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    const ReferencePageSpec& spec = m_spec;
    // Photograph pages count from 1 and the table from 0, so page 3 takes entry 2, photomenu3.
    // Page 0 means the page shows no photographs and has a path of its own.
    const char* path = spec.photographPage ? kPhotographLayouts[spec.photographPage - 1] : spec.layoutPath;
    const DialogLayout layout = OpenLayout(this, ui, path);
    for (std::size_t i = 0; i < spec.linkCount; ++i)
        AddShellButton(ui, layout, spec.links[i].id, spec.links[i].element);
    for (int k = 0; k < spec.photographCount; ++k) {
        // Room for "button", any int and the terminator: 6 + 11 + 1 = 18 bytes at most.
        char element[24];
        std::snprintf(element, sizeof element, "button%d", k);
        // The id carries the photograph's number, and Follow() gets it back by subtracting
        // kFirstExtra.
        AddShellButton(ui, layout, kFirstExtra + k, element);
    }
    // Month buttons only answer the pointer: no click sound, their art shows the entry on hover.
    const int rollover = GlobalDialogSound(UI_SOUND_INGAME_ROLLOVER);
    for (std::size_t i = 0; i < spec.monthCount; ++i)
        ui->AddChild(
            new CUIButton(kFirstExtra + static_cast<int>(i), layout.Sprite(spec.months[i]), 0, 0, -1, 0, rollover));
    // The photograph index pages redraw their active buttons on top.
    if (spec.photographPage)
        ui->redrawActiveButtonsOnTop = 1;
}

// Makes the screen a click leads to: first from the link table, then from the photograph buttons.
// An id that is in neither gives null, and Leave() then keeps this page up.
CGameActionLayer* CReferencePage::Follow(int id) {
    const ReferencePageSpec& spec = m_spec;
    for (std::size_t i = 0; i < spec.linkCount; ++i) {
        const ReferenceLink& link = spec.links[i];
        if (link.id == id)
            return link.next ? link.next() : NewDocumentsScreen(link.document, spec.returnCode);
    }
    const int k = id - kFirstExtra;
    if (k < 0 || k >= spec.photographCount)
        return nullptr;
    auto* viewer = new CPhotographsScreen(PhotographSetPath(spec.photographPage, k).c_str());
    // Tells the viewer which index page to make again when it is cancelled.
    viewer->returnPage = spec.photographPage;
    return viewer;
}

void CReferencePage::Update(float seconds) {
    const int id = UpdateAndTakeClick(this, seconds);
    if (id < 0)
        return;
    // Months lead nowhere: the button is ready for the next click.
    if (id >= kFirstExtra && static_cast<std::size_t>(id - kFirstExtra) < m_spec.monthCount) {
        // This has to come before Follow(), which knows no months and would have Leave() report a
        // screen that is not available.
        GetLayerUIManager(this)->SetStateIfId(id, UI_NORMAL);
        return;
    }
    Leave(this, Follow(id), id);
}

// ---- document viewer ----

void CDocumentsScreen::Activate(bool) {
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    const DialogLayout layout = OpenLayout(this, ui, kLayoutPath);
    document = layout.Sprite(documentName.c_str());
    // A sprite without frames is treated like a missing one. The later code then has a single case
    // to test, a null document.
    if (document && document->GetFrameCount() < 1) {
        DebugPrintf("%s: document \"%s\" has no frames; showing none.\n", GetName(), documentName.c_str());
        document = nullptr;
    }
    // The widgets are added from back to front: the document, then the frame, whose hole shows a
    // part of it, then the button and the bar. Adding the document later would draw it over the
    // frame.
    ui->AddChild(new CUISprite(kDocumentSprite, document, kDocumentX, kDocumentY));
    ui->AddChild(new CUISprite(-1, layout.Sprite("HolyBackground"), 0, 0));
    AddShellButton(ui, layout, kButtonBack, "button_back");
    scrollBar = new CUIVertScrollBar(567, 55, layout.Sprite("button_downarrow"), layout.Sprite("button_uparrow"),
                                     layout.Sprite("nubBackPlate"), layout.Sprite("nub"),
                                     GlobalDialogSound(UI_SOUND_INGAME_ROLLOVER), 0, 100);
    // The number of steps follows from the length of the document, so one step is about
    // kPixelsPerStep pixels whatever the length. A document that fits the window gives 0 steps.
    scrollBar->SetStepCount(ScrollRange() / kPixelsPerStep);
    ui->AddChild(scrollBar);
    ui->redrawActiveButtonsOnTop = 1;
}

// How many pixels of the document lie beyond the window. One that is 300 pixels taller gives 300;
// a shorter one gives 0 instead of a negative range, and so does a missing one.
int CDocumentsScreen::ScrollRange() const {
    return document ? std::max(0, document->GetHeight() - kWindowHeight) : 0;
}

void CDocumentsScreen::Update(float seconds) {
    const int id = UpdateAndTakeClick(this, seconds);
    // The update itself can end this screen; nothing more may be done with it then.
    if (IsMarkedForDeletion())
        return;
    if (id == kButtonBack) {
        // Stays null for an unknown code, so that Leave() keeps the viewer open.
        CGameActionLayer* next = nullptr;
        switch (returnCode) {
            case DOCUMENTS_RETURN_PAGE1:
                next = new CDocumentsPage1;
                break;
            case DOCUMENTS_RETURN_PAGE2:
                next = new CDocumentsPage2;
                break;
            case DOCUMENTS_RETURN_CAUSES:
                next = new CDocumentsCauses;
                break;
            case DOCUMENTS_RETURN_MAIN_MENU:
                next = NewMainMenu();
                break;
            default:
                DebugPrintf("%s: return code %d leads nowhere.\n", GetName(), returnCode);
                break;
        }
        Leave(this, next, id);
        return;
    }
    if (!document) {
        // Nothing to scroll: the bar stays at the top.
        if (scrollBar)
            scrollBar->SetPosition(0.0);
        return;
    }
    const double position = scrollBar ? scrollBar->GetPosition() : 0.0;
    // The bar's position is a fraction of the range: 0.5 with a range of 300 gives 150, and the
    // document is drawn 150 pixels higher than at the top position. Only the document moves; the
    // frame above it stays.
    const int offset = static_cast<int>(std::trunc(position * ScrollRange()));
    document->SetPosition(static_cast<float>(kDocumentX), static_cast<float>(kDocumentY - offset));
}

// ---- photographs ----

std::string PhotographSetPath(int page, int k) {
    // The file names count pages from 0 while the program counts from 1, so page 2 with k = 3
    // gives page1_button3.bin. The buttons count from 0 in both.
    char path[96];
    std::snprintf(path, sizeof path, "data/ui/photographsscreen/page%d_button%d.bin", page - 1, k);
    return path;
}

// Null for any page outside 1 to 4; the viewer's Cancel passes that on to Leave(), which then
// stays.
CGameActionLayer* NewPhotographsPage(int page) {
    switch (page) {
        case 1:
            return new CPhotographsPage1;
        case 2:
            return new CPhotographsPage2;
        case 3:
            return new CPhotographsPage3;
        case 4:
            return new CPhotographsPage4;
        default:
            return nullptr;
    }
}

// The set object exists even when its file cannot be mapped. Activate() therefore asks for its
// data before it looks for a sprite, and the viewer opens without a picture.
CPhotographsScreen::CPhotographsScreen(const char* photoSetPath) : photoSet(new CArtset) {
    if (!photoSet->MapFile(photoSetPath))
        DebugPrintf("%s: photograph set '%s' not loaded; showing none.\n", GetName(), photoSetPath ? photoSetPath : "");
}

CPhotographsScreen::~CPhotographsScreen() {
    // The UI manager's sprite widget points into the set: it goes first (the base deletes the
    // manager after this body), and only draws, never reads, in between.
    delete photoSet;
}

// The photographs' sprite if it can be used, otherwise null. A result that is not null has at
// least one frame, which Update() needs for its modulo.
CArtsetSprite* CPhotographsScreen::Photos() const {
    return photo && photo->sprite && photo->sprite->IsValid() && photo->sprite->GetFrameCount() > 0 ? photo->sprite
                                                                                                    : nullptr;
}

void CPhotographsScreen::Activate(bool) {
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    // Two art sets are in use: the layout's for the background and the buttons, and the screen's
    // own photoSet for the pictures.
    const DialogLayout layout = OpenLayout(this, ui, kLayoutPath);
    AddShellButton(ui, layout, kButtonCancel, "button_cancel");
    const int click = GlobalDialogSound(UI_SOUND_INGAME_ROLLOVER);
    const int rollover = GlobalDialogSound(UI_SOUND_SHELL_ARROW_ROLLOVER);
    ui->AddChild(new CUIButton(kButtonForward, layout.Sprite("button_arrowleft"), 0, 0, -1, click, rollover));
    ui->AddChild(new CUIButton(kButtonBackward, layout.Sprite("button_arrowright"), 0, 0, -1, click, rollover));

    CArtsetSprite* photos = photoSet && photoSet->GetData() ? photoSet->CreateSprite("photos") : nullptr;
    if (photoSet && photoSet->GetData() && !photos)
        DebugPrintf("%s: the photograph set has no \"photos\"; showing none.\n", GetName());
    if (photos && photos->GetFrameCount() < 1) {
        DebugPrintf("%s: the photograph set has no frames; showing none.\n", GetName());
        // Dropped here, so the setup below is skipped and the widget is made without a sprite.
        photos = nullptr;
    }
    if (photos) {
        // One frame is one photograph: the arrows flip them, nothing else.
        photos->animate = 0;
        photos->loop = 1;
        photos->visible = 1;
        photos->SetFrame(0);
    }
    // The widget is made even without a picture; Photos() tests both the widget and its sprite.
    photo = new CUISprite(-1, photos, 0, 0);
    ui->AddChild(photo);
}

void CPhotographsScreen::Update(float seconds) {
    const int id = UpdateAndTakeClick(this, seconds);
    if (IsMarkedForDeletion())
        return;
    CUIManager* ui = GetLayerUIManager(this);
    if (id < 0)
        return;
    if (id == kButtonCancel) {
        // The index page is made anew from the number it left in returnPage.
        Leave(this, NewPhotographsPage(returnPage), id);
        return;
    }
    // Done before the test for pictures, so the arrows react in an empty viewer too.
    ui->SetStateIfId(id, UI_HOVER);
    CArtsetSprite* photos = Photos();
    if (!photos)
        return;
    // Both arrows wrap around. With 5 photographs, forward from frame 4 gives 5 % 5 = 0, and
    // backward from frame 0 gives 4. The backward case is tested apart because -1 would not be a
    // valid frame.
    const int count = photos->GetFrameCount();
    const int frame = photos->GetFrame();
    if (id == kButtonForward)
        photos->SetFrame((frame + 1) % count);
    else if (id == kButtonBackward)
        photos->SetFrame(frame > 0 ? frame - 1 : count - 1);
}

// ---- credits ----

void CCreditsScreen::Activate(bool) {
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    const DialogLayout layout = OpenLayout(this, ui, kLayoutPath);
    // May be null, so each later use of its size or position has its own test.
    text = layout.Sprite("text");
    // The credits are laid out for the 640-wide front end.
    x = static_cast<float>((640 - (text ? text->GetWidth() : 0)) / 2);
    y = kStartY;
    // The text comes before the background with the hole and is drawn beneath it, so it shows only
    // through the hole. The button goes on top of both, and Escape works as its hot key.
    ui->AddChild(new CUISprite(kText, text, static_cast<int>(x), static_cast<int>(y)));
    ui->AddChild(new CUISprite(-1, layout.Sprite("BackgroundWithHole"), 0, 0));
    AddShellButton(ui, layout, kButtonOk, "ok_button", platform::vk::Escape);
}

void CCreditsScreen::Update(float seconds) {
    const int id = UpdateAndTakeClick(this, seconds);
    if (IsMarkedForDeletion())
        return;
    // The screens below keep still under the credits.
    if (CGameWorld* world = CGameWorld::GetInstance())
        world->pointerSuppress = true;
    // The button's state is read directly rather than as a click on a widget, so holding it down
    // anywhere speeds up the roll for as long as it is held.
    const bool fast = platform::GlobalKeyState().IsDown(platform::vk::LButton);
    // Scaled by the elapsed time, so the roll has the same speed at any frame rate.
    y -= seconds * (fast ? kFastSpeed : kSpeed);
    // The text starts over once its lower edge has passed the top of the screen: 2000 pixels of
    // text restart when y falls below -2000.
    if (y < -static_cast<float>(text ? text->GetHeight() : 0))
        y = kStartY;
    if (text)
        text->SetPosition(x, y);
    if (id == kButtonOk)
        Leave(this, NewMainMenu(), kButtonOk);
}

// ---- creators ----

CGameActionLayer* NewReferenceScreen() {
    return new CReferenceScreen;
}

CGameActionLayer* NewCreditsScreen() {
    return new CCreditsScreen;
}

// The name and code must be in place before the screen is activated, because Activate() looks the
// document up by its name. A null name leaves the member's initial value.
CGameActionLayer* NewDocumentsScreen(const char* documentName, std::int32_t returnCode) {
    auto* screen = new CDocumentsScreen;
    if (documentName)
        screen->documentName = documentName;
    screen->returnCode = returnCode;
    return screen;
}
