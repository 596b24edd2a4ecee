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

struct PageButton {
    int id;
    const char* element;
};

struct DocumentLink {
    int id;
    const char* element;
    const char* document;
};

void AddShellButton(CUIManager* ui, const DialogLayout& layout, int id, const char* element, int hotKey = -1) {
    ui->AddChild(new CUIButton(id, layout.Sprite(element), 0, 0, hotKey, GlobalDialogSound(UI_SOUND_SHELL_CLICK),
                               GlobalDialogSound(UI_SOUND_SHELL_ROLLOVER)));
}

// Month buttons only answer the pointer: no click sound, their art shows the entry on hover.
void AddMonthButtons(CUIManager* ui, const DialogLayout& layout, int firstId, const char* const* months,
                     std::size_t count) {
    const int rollover = GlobalDialogSound(UI_SOUND_INGAME_ROLLOVER);
    for (std::size_t i = 0; i < count; ++i)
        ui->AddChild(new CUIButton(firstId + static_cast<int>(i), layout.Sprite(months[i]), 0, 0, -1, 0, rollover));
}

template <std::size_t N>
CGameActionLayer* OpenDocument(const DocumentLink (&links)[N], int id, std::int32_t returnCode) {
    for (const DocumentLink& link : links)
        if (link.id == id)
            return NewDocumentsScreen(link.document, returnCode);
    return nullptr;
}

constexpr DocumentLink kPage1Documents[] = {
    {2, "button_constitution", "text_constitution"}, {3, "button_amendments", "text_ammendments"},
    {4, "button_independence", "text_independence"}, {5, "button_emancipation", "text_emancipation"},
    {6, "button_gettysburg", "text_gettysburg"},     {7, "button_lincoln1", "text_lincoln1"},
    {8, "button_lincoln2", "text_lincoln2"},
};

constexpr DocumentLink kPage2Documents[] = {
    {2, "button_bor", "text_bor"},
    {3, "button_secession", "text_secession"},
    {5, "button_constitution", "text_constitutionconfederacy"},
    {6, "button_davis", "text_davis"},
    {7, "button_lincolnlast", "text_lincolnlast"},
    {8, "button_thehouse", "text_thehouse"},
};

constexpr DocumentLink kCausesDocuments[] = {
    {2, "South_Carolina", "text_southcarolina"},
    {3, "Mississippi", "text_mississippi"},
    {4, "Georgia", "text_georgia"},
    {5, "Texas", "text_texas"},
};

constexpr const char* kMonthsPage1[] = {
    "1860_november", "1860_december", "1861_january", "1861_febuary",   "1861_march",    "1861_april", "1861_may",
    "1861_june",     "1861_july",     "1861_october", "1861_november",  "1862_febuary",  "1862_march", "1862_april",
    "1862_may",      "1862_june",     "1862_august",  "1862_september", "1862_december",
};

constexpr const char* kMonthsPage2[] = {
    "1863_november", "1863_july",   "1863_january",   "1863_may",      "1863_september", "1864_may",     "1864_june",
    "1864_november", "1864_august", "1864_september", "1864_december", "1865_febuary",   "1865_january", "1865_april",
};

} // namespace

// ---- pages ----

void CReferencePage::Activate(bool) {
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    DialogLayout layout(this, GetName(), LayoutPath(), DialogLayout::Read::Mapped);
    clearBeforeDraw = true;
    ui->AddChild(new CUISprite(-1, layout.Sprite("Background"), 0, 0));
    AddButtons(ui, layout);
    if (RedrawActiveOnTop())
        ui->redrawActiveButtonsOnTop = 1;
}

void CReferencePage::Update(float seconds) {
    CUIActionLayer::Update(seconds);
    if (IsMarkedForDeletion())
        return;
    CUIManager* ui = GetLayerUIManager(this);
    const int id = ui ? ui->GetActivatedId() : -1;
    if (id < 0)
        return;
    CGameActionLayer* next = Follow(id);
    if (!next && !LeadsSomewhere(id)) {
        // A button that leads nowhere is ready for the next click.
        ui->SetStateIfId(id, UI_NORMAL);
        return;
    }
    Leave(this, next, id);
}

void CReferenceScreen::AddButtons(CUIManager* ui, const DialogLayout& layout) {
    constexpr PageButton kButtons[] = {{kButtonBack, "button_back"},
                                       {kButtonDocuments, "button_documents"},
                                       {kButtonPhotographs, "button_photographs"},
                                       {kButtonTimeline, "button_timeline"}};
    for (const PageButton& b : kButtons)
        AddShellButton(ui, layout, b.id, b.element);
}

CGameActionLayer* CReferenceScreen::Follow(int id) {
    switch (id) {
        case kButtonBack:
            return NewMainMenu();
        case kButtonDocuments:
            return new CDocumentsPage1;
        case kButtonPhotographs:
            return new CPhotographsPage1;
        case kButtonTimeline:
            return new CTimelineScreenPage1;
        default:
            return nullptr;
    }
}

void CDocumentsPage1::AddButtons(CUIManager* ui, const DialogLayout& layout) {
    AddShellButton(ui, layout, 1, "button_back");
    for (const DocumentLink& link : kPage1Documents)
        AddShellButton(ui, layout, link.id, link.element);
    AddShellButton(ui, layout, 9, "button_page2");
}

CGameActionLayer* CDocumentsPage1::Follow(int id) {
    if (id == 1)
        return new CReferenceScreen;
    if (id == 9)
        return new CDocumentsPage2;
    return OpenDocument(kPage1Documents, id, DOCUMENTS_RETURN_PAGE1);
}

void CDocumentsPage2::AddButtons(CUIManager* ui, const DialogLayout& layout) {
    AddShellButton(ui, layout, 1, "button_back");
    AddShellButton(ui, layout, 4, "button_causes");
    for (const DocumentLink& link : kPage2Documents)
        AddShellButton(ui, layout, link.id, link.element);
}

CGameActionLayer* CDocumentsPage2::Follow(int id) {
    if (id == 1)
        return new CDocumentsPage1;
    if (id == 4)
        return new CDocumentsCauses;
    return OpenDocument(kPage2Documents, id, DOCUMENTS_RETURN_PAGE2);
}

void CDocumentsCauses::AddButtons(CUIManager* ui, const DialogLayout& layout) {
    AddShellButton(ui, layout, 1, "backbutton");
    for (const DocumentLink& link : kCausesDocuments)
        AddShellButton(ui, layout, link.id, link.element);
}

CGameActionLayer* CDocumentsCauses::Follow(int id) {
    if (id == 1)
        return new CDocumentsPage2;
    return OpenDocument(kCausesDocuments, id, DOCUMENTS_RETURN_CAUSES);
}

// ---- document viewer ----

void CDocumentsScreen::Activate(bool) {
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    DialogLayout layout(this, GetName(), kLayoutPath, DialogLayout::Read::Mapped);
    clearBeforeDraw = true;
    ui->AddChild(new CUISprite(-1, layout.Sprite("Background"), 0, 0));
    document = layout.Sprite(documentName.c_str());
    if (document && document->GetFrameCount() < 1) {
        DebugPrintf("%s: document \"%s\" has no frames; showing none.\n", GetName(), documentName.c_str());
        document = nullptr;
    }
    ui->AddChild(new CUISprite(kDocumentSprite, document, kDocumentX, kDocumentY));
    ui->AddChild(new CUISprite(-1, layout.Sprite("HolyBackground"), 0, 0));
    AddShellButton(ui, layout, kButtonBack, "button_back");
    scrollBar = new CUIVertScrollBar(567, 55, layout.Sprite("button_downarrow"), layout.Sprite("button_uparrow"),
                                     layout.Sprite("nubBackPlate"), layout.Sprite("nub"),
                                     GlobalDialogSound(UI_SOUND_INGAME_ROLLOVER), 0, 100);
    scrollBar->SetStepCount(ScrollRange() / kPixelsPerStep);
    ui->AddChild(scrollBar);
    ui->redrawActiveButtonsOnTop = 1;
}

int CDocumentsScreen::ScrollRange() const {
    return document ? std::max(0, document->GetHeight() - kWindowHeight) : 0;
}

void CDocumentsScreen::Update(float seconds) {
    CUIActionLayer::Update(seconds);
    if (IsMarkedForDeletion())
        return;
    CUIManager* ui = GetLayerUIManager(this);
    const int id = ui ? ui->GetActivatedId() : -1;
    if (id == kButtonBack) {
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
    const int offset = static_cast<int>(std::trunc(position * ScrollRange()));
    document->SetPosition(static_cast<float>(kDocumentX), static_cast<float>(kDocumentY - offset));
}

// ---- photographs ----

std::string PhotographSetPath(int page, int k) {
    char path[96];
    std::snprintf(path, sizeof path, "data/ui/photographsscreen/page%d_button%d.bin", page - 1, k);
    return path;
}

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

void CPhotographsPage::AddButtons(CUIManager* ui, const DialogLayout& layout) {
    AddShellButton(ui, layout, kButtonBack, "back");
    if (PageNumber() < 4)
        AddShellButton(ui, layout, kButtonNext, "next");
    for (int k = 0; k < PhotographCount(); ++k) {
        char element[24];
        std::snprintf(element, sizeof element, "button%d", k);
        AddShellButton(ui, layout, kFirstPhotograph + k, element);
    }
}

CGameActionLayer* CPhotographsPage::Follow(int id) {
    if (id == kButtonBack)
        return PageNumber() == 1 ? static_cast<CGameActionLayer*>(new CReferenceScreen)
                                 : NewPhotographsPage(PageNumber() - 1);
    if (id == kButtonNext)
        return PageNumber() < 4 ? NewPhotographsPage(PageNumber() + 1) : nullptr;
    const int k = id - kFirstPhotograph;
    if (k < 0 || k >= PhotographCount())
        return nullptr;
    auto* viewer = new CPhotographsScreen(PhotographSetPath(PageNumber(), k).c_str());
    viewer->returnPage = PageNumber();
    return viewer;
}

CPhotographsScreen::CPhotographsScreen(const char* photoSetPath) : photoSet(new CArtset) {
    if (!photoSet->MapFile(photoSetPath))
        DebugPrintf("%s: photograph set '%s' not loaded; showing none.\n", GetName(), photoSetPath ? photoSetPath : "");
}

CPhotographsScreen::~CPhotographsScreen() {
    // The UI manager's sprite widget points into the set: it goes first (the base deletes the
    // manager after this body), and only draws, never reads, in between.
    delete photoSet;
}

CArtsetSprite* CPhotographsScreen::Photos() const {
    return photo && photo->sprite && photo->sprite->IsValid() && photo->sprite->GetFrameCount() > 0 ? photo->sprite
                                                                                                    : nullptr;
}

void CPhotographsScreen::Activate(bool) {
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    DialogLayout layout(this, GetName(), kLayoutPath, DialogLayout::Read::Mapped);
    clearBeforeDraw = true;
    ui->AddChild(new CUISprite(-1, layout.Sprite("Background"), 0, 0));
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
        photos = nullptr;
    }
    if (photos) {
        // One frame is one photograph: the arrows flip them, nothing else.
        photos->animate = 0;
        photos->loop = 1;
        photos->visible = 1;
        photos->SetFrame(0);
    }
    photo = new CUISprite(-1, photos, 0, 0);
    ui->AddChild(photo);
}

void CPhotographsScreen::Update(float seconds) {
    CUIActionLayer::Update(seconds);
    if (IsMarkedForDeletion())
        return;
    CUIManager* ui = GetLayerUIManager(this);
    const int id = ui ? ui->GetActivatedId() : -1;
    if (id < 0)
        return;
    if (id == kButtonCancel) {
        Leave(this, NewPhotographsPage(returnPage), id);
        return;
    }
    ui->SetStateIfId(id, UI_HOVER);
    CArtsetSprite* photos = Photos();
    if (!photos)
        return;
    const int count = photos->GetFrameCount();
    const int frame = photos->GetFrame();
    if (id == kButtonForward)
        photos->SetFrame((frame + 1) % count);
    else if (id == kButtonBackward)
        photos->SetFrame(frame > 0 ? frame - 1 : count - 1);
}

// ---- timeline ----

void CTimelineScreenPage1::AddButtons(CUIManager* ui, const DialogLayout& layout) {
    AddShellButton(ui, layout, kButtonBack, "button_back");
    AddShellButton(ui, layout, kButtonNext, "button_next");
    AddMonthButtons(ui, layout, kFirstMonth, kMonthsPage1, std::size(kMonthsPage1));
}

CGameActionLayer* CTimelineScreenPage1::Follow(int id) {
    if (id == kButtonBack)
        return new CReferenceScreen;
    if (id == kButtonNext)
        return new CTimelineScreenPage2;
    return nullptr;
}

void CTimelineScreenPage2::AddButtons(CUIManager* ui, const DialogLayout& layout) {
    AddShellButton(ui, layout, kButtonBack, "button_back");
    AddShellButton(ui, layout, kButtonDone, "button_done");
    AddMonthButtons(ui, layout, kFirstMonth, kMonthsPage2, std::size(kMonthsPage2));
}

CGameActionLayer* CTimelineScreenPage2::Follow(int id) {
    if (id == kButtonBack)
        return new CTimelineScreenPage1;
    if (id == kButtonDone)
        return new CReferenceScreen;
    return nullptr;
}

// ---- credits ----

void CCreditsScreen::Activate(bool) {
    CUIManager* ui = GetLayerUIManager(this);
    if (!ui)
        return;
    DialogLayout layout(this, GetName(), kLayoutPath, DialogLayout::Read::Mapped);
    clearBeforeDraw = true;
    ui->AddChild(new CUISprite(-1, layout.Sprite("Background"), 0, 0));
    text = layout.Sprite("text");
    // The credits are laid out for the 640-wide front end.
    x = static_cast<float>((640 - (text ? text->GetWidth() : 0)) / 2);
    y = kStartY;
    ui->AddChild(new CUISprite(kText, text, static_cast<int>(x), static_cast<int>(y)));
    ui->AddChild(new CUISprite(-1, layout.Sprite("BackgroundWithHole"), 0, 0));
    AddShellButton(ui, layout, kButtonOk, "ok_button", platform::vk::Escape);
}

void CCreditsScreen::Update(float seconds) {
    CUIActionLayer::Update(seconds);
    if (IsMarkedForDeletion())
        return;
    // The screens below keep still under the credits.
    if (CGameWorld* world = CGameWorld::GetInstance())
        world->pointerSuppress = true;
    const bool fast = platform::GlobalKeyState().IsDown(platform::vk::LButton);
    y -= seconds * (fast ? kFastSpeed : kSpeed);
    if (y < -static_cast<float>(text ? text->GetHeight() : 0))
        y = kStartY;
    if (text)
        text->SetPosition(x, y);
    CUIManager* ui = GetLayerUIManager(this);
    if (ui && ui->GetActivatedId() == kButtonOk)
        Leave(this, NewMainMenu(), kButtonOk);
}

// ---- creators ----

CGameActionLayer* NewReferenceScreen() {
    return new CReferenceScreen;
}

CGameActionLayer* NewCreditsScreen() {
    return new CCreditsScreen;
}

CGameActionLayer* NewDocumentsScreen(const char* documentName, std::int32_t returnCode) {
    auto* screen = new CDocumentsScreen;
    if (documentName)
        screen->documentName = documentName;
    screen->returnCode = returnCode;
    return screen;
}
