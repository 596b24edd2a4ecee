#pragma once
// The reference section: a hub of full-screen pages leading to historical documents, photograph
// albums and a timeline, with the document and photograph viewers, and the scrolling credits.
// All content is art; the pages only navigate, and the viewers scroll and flip frames.

#include "engine/core/game_object.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CArtset;
class CArtsetSprite;
class CUISprite;
class CUIVertScrollBar;

// One button of a page and where it leads: a new screen, the document viewer on a document
// (with the page's return code), or nowhere.
struct ReferenceLink {
    int id;
    const char* element;
    CGameActionLayer* (*next)(); // null for a document link
    const char* document;        // null for a screen link
};

// What a page is made of: its art set and buttons, the index pages' photograph buttons, and the
// timeline's month buttons (which only answer the pointer).
struct ReferencePageSpec {
    const char* name;
    const char* layoutPath;
    const ReferenceLink* links;
    std::size_t linkCount;
    std::int32_t returnCode; // the viewer's way back to this page
    int photographPage;      // 1 to 4 on the index pages: "button<k>" opens set k; else 0
    int photographCount;
    const char* const* months; // from id 3 on
    std::size_t monthCount;
};

// A page of the reference section: its art set mapped, "Background" at 0, 0, its buttons, and a
// click on a button that leads somewhere closing the page and pushing the next one above it.
class CReferencePage : public CUIActionLayer {
public:
    enum : int { kFirstExtra = 3 }; // first photograph or month button

    explicit CReferencePage(const ReferencePageSpec& spec) : m_spec(spec) {}

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    const char* GetName() override { return m_spec.name; }

    // The page a button leads to (new, for the caller to push); null for a button that leads
    // nowhere or a screen that could not be made.
    CGameActionLayer* Follow(int id);

private:
    const ReferencePageSpec& m_spec; // one of the page tables, which outlive every page
};

class CReferenceScreen : public CReferencePage {
public:
    static constexpr const char* kLayoutPath = "data/ui/Reference_Screen/ReferenceScreen.bin";
    enum : int { kButtonBack = 1, kButtonDocuments = 3, kButtonPhotographs = 4, kButtonTimeline = 5 };

    CReferenceScreen();
};

// The three document index pages: a document button opens the viewer on its document with the
// page's return code.
class CDocumentsPage1 : public CReferencePage {
public:
    static constexpr const char* kLayoutPath = "data/ui/Documents_P1/Documents_P1.bin";

    CDocumentsPage1();
};

class CDocumentsPage2 : public CReferencePage {
public:
    static constexpr const char* kLayoutPath = "data/ui/Documents_P2/Documents_P2.bin";

    CDocumentsPage2();
};

class CDocumentsCauses : public CReferencePage {
public:
    static constexpr const char* kLayoutPath = "data/ui/Documents_Causes/Documents_Causes.bin";

    CDocumentsCauses();
};

// The document viewer: one document sprite of its art set, scrolled behind a frame by a bar.
class CDocumentsScreen : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/DocumentsScreen/DocumentsScreen.bin";
    enum : int { kButtonBack = 1, kDocumentSprite = 5 };
    static constexpr int kDocumentX = 60;
    static constexpr int kDocumentY = 70;
    // The window of the frame shows this much of a document.
    static constexpr int kWindowHeight = 274;
    // Pixels a step of the bar scrolls at most.
    static constexpr int kPixelsPerStep = 12;

    CDocumentsScreen() = default;
    ~CDocumentsScreen() override = default;

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    const char* GetName() override { return "<Documents Screen>"; }

    // How far the document scrolls: its height beyond the window, 0 without a document.
    int ScrollRange() const;

    std::string documentName = "text_constitution";
    CArtsetSprite* document = nullptr;     // owned by the art set
    CUIVertScrollBar* scrollBar = nullptr; // owned by the UI manager
    std::int32_t returnCode = 0;           // DOCUMENTS_RETURN_*
};

// The photograph index pages: "button<k>" opens photograph set k of the page in the viewer.
class CPhotographsPage : public CReferencePage {
public:
    enum : int { kButtonBack = 1, kButtonNext = 2, kFirstPhotograph = kFirstExtra };
    using CReferencePage::CReferencePage;
};

class CPhotographsPage1 : public CPhotographsPage {
public:
    CPhotographsPage1();
};

class CPhotographsPage2 : public CPhotographsPage {
public:
    CPhotographsPage2();
};

class CPhotographsPage3 : public CPhotographsPage {
public:
    CPhotographsPage3();
};

class CPhotographsPage4 : public CPhotographsPage {
public:
    CPhotographsPage4();
};

// The index page of a number (1 to 4), new; null for another number.
CGameActionLayer* NewPhotographsPage(int page);
// The photograph set of button k of a page (1 to 4).
std::string PhotographSetPath(int page, int k);

// The photograph viewer: one frame of the set's "photos" at a time, stepped by two arrows.
class CPhotographsScreen : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/PhotographsScreen/PhotographsScreen.bin";
    enum : int { kButtonCancel = 1, kButtonForward = 2, kButtonBackward = 3 };

    // Maps the photograph set at once.
    explicit CPhotographsScreen(const char* photoSetPath);
    ~CPhotographsScreen() override;

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    const char* GetName() override { return "<Photographs Screen>"; }

    // The set's "photos" with at least one frame; else the viewer shows nothing.
    CArtsetSprite* Photos() const;

    CUISprite* photo = nullptr;  // owned by the UI manager
    CArtset* photoSet = nullptr; // owned
    std::int32_t returnPage = 1;
};

// The timeline: month buttons that only show their entry while the pointer is over them.
class CTimelineScreenPage1 : public CReferencePage {
public:
    static constexpr const char* kLayoutPath = "data/ui/TimeLineScreenPage1/TimeLineScreenPage1.bin";
    enum : int { kButtonBack = 1, kButtonNext = 2, kFirstMonth = kFirstExtra };

    CTimelineScreenPage1();
};

class CTimelineScreenPage2 : public CReferencePage {
public:
    static constexpr const char* kLayoutPath = "data/ui/TimeLineScreenPage2/TimeLineScreenPage2.bin";
    enum : int { kButtonBack = 1, kButtonDone = 2, kFirstMonth = kFirstExtra };

    CTimelineScreenPage2();
};

// The credits: a tall text rising through a window, faster while the left button is held,
// starting again from the bottom once it has left.
class CCreditsScreen : public CUIActionLayer {
public:
    static constexpr const char* kLayoutPath = "data/ui/CreditsScreen/creditsscreen.bin";
    enum : int { kText = 1, kButtonOk = 2 };
    static constexpr float kStartY = 350.0f;
    static constexpr float kSpeed = 25.0f;      // pixels per second
    static constexpr float kFastSpeed = 500.0f; // with the left button held

    void Activate(bool isNew) override;
    void Update(float seconds) override;
    const char* GetName() override { return "<Credits Screen>"; }

    CArtsetSprite* text = nullptr; // owned by the art set
    float x = 0.0f;
    float y = kStartY;
};
