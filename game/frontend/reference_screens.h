#pragma once
// The reference section: a hub of full-screen pages leading to historical documents, photograph
// albums and a timeline, with the document and photograph viewers, and the scrolling credits.
// All content is art; the pages only navigate, and the viewers scroll and flip frames.

#include "engine/core/game_object.h"

#include <cstdint>
#include <string>

class CArtset;
class CArtsetSprite;
class CUIManager;
class CUISprite;
class CUIVertScrollBar;
class DialogLayout;

// A page of the reference section: its art set mapped, "Background" at 0, 0, its buttons, and a
// click on a button that leads somewhere closing the page and pushing the next one above it.
class CReferencePage : public CUIActionLayer {
public:
    void Activate(bool isNew) override;
    void Update(float seconds) override;

    // The page a button leads to (new, for the caller to push); null for a button that leads
    // nowhere.
    virtual CGameActionLayer* Follow(int id) = 0;
    // False for buttons that only answer the pointer (the timeline's months).
    virtual bool LeadsSomewhere(int) const { return true; }

protected:
    virtual const char* LayoutPath() const = 0;
    virtual void AddButtons(CUIManager* ui, const DialogLayout& layout) = 0;
    // Index pages and viewers redraw active buttons on top; the plain pages do not say so.
    virtual bool RedrawActiveOnTop() const { return false; }
};

class CReferenceScreen : public CReferencePage {
public:
    static constexpr const char* kLayoutPath = "data/ui/Reference_Screen/ReferenceScreen.bin";
    enum : int { kButtonBack = 1, kButtonDocuments = 3, kButtonPhotographs = 4, kButtonTimeline = 5 };
    const char* GetName() override { return "<Reference Screen>"; }
    CGameActionLayer* Follow(int id) override;

protected:
    const char* LayoutPath() const override { return kLayoutPath; }
    void AddButtons(CUIManager* ui, const DialogLayout& layout) override;
};

// The three document index pages: a document button opens the viewer on its document with the
// page's return code.
class CDocumentsPage1 : public CReferencePage {
public:
    static constexpr const char* kLayoutPath = "data/ui/Documents_P1/Documents_P1.bin";
    const char* GetName() override { return "<Documents Page 1>"; }
    CGameActionLayer* Follow(int id) override;

protected:
    const char* LayoutPath() const override { return kLayoutPath; }
    void AddButtons(CUIManager* ui, const DialogLayout& layout) override;
};

class CDocumentsPage2 : public CReferencePage {
public:
    static constexpr const char* kLayoutPath = "data/ui/Documents_P2/Documents_P2.bin";
    const char* GetName() override { return "<Documents Page 2>"; }
    CGameActionLayer* Follow(int id) override;

protected:
    const char* LayoutPath() const override { return kLayoutPath; }
    void AddButtons(CUIManager* ui, const DialogLayout& layout) override;
};

class CDocumentsCauses : public CReferencePage {
public:
    static constexpr const char* kLayoutPath = "data/ui/Documents_Causes/Documents_Causes.bin";
    const char* GetName() override { return "<Documents Causes>"; }
    CGameActionLayer* Follow(int id) override;

protected:
    const char* LayoutPath() const override { return kLayoutPath; }
    void AddButtons(CUIManager* ui, const DialogLayout& layout) override;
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
    enum : int { kButtonBack = 1, kButtonNext = 2, kFirstPhotograph = 3 };
    CGameActionLayer* Follow(int id) override;

protected:
    // 1 to 4.
    virtual int PageNumber() const = 0;
    virtual int PhotographCount() const { return 7; }
    bool RedrawActiveOnTop() const override { return true; }
    void AddButtons(CUIManager* ui, const DialogLayout& layout) override;
};

class CPhotographsPage1 : public CPhotographsPage {
public:
    static constexpr const char* kLayoutPath = "data/ui/photomenu1/art.bin";
    const char* GetName() override { return "<Photographs Page 1>"; }

protected:
    const char* LayoutPath() const override { return kLayoutPath; }
    int PageNumber() const override { return 1; }
};

class CPhotographsPage2 : public CPhotographsPage {
public:
    static constexpr const char* kLayoutPath = "data/ui/photomenu2/art.bin";
    const char* GetName() override { return "<Photographs Page 2>"; }

protected:
    const char* LayoutPath() const override { return kLayoutPath; }
    int PageNumber() const override { return 2; }
};

class CPhotographsPage3 : public CPhotographsPage {
public:
    static constexpr const char* kLayoutPath = "data/ui/photomenu3/art.bin";
    const char* GetName() override { return "<Photographs Page 3>"; }

protected:
    const char* LayoutPath() const override { return kLayoutPath; }
    int PageNumber() const override { return 3; }
};

class CPhotographsPage4 : public CPhotographsPage {
public:
    static constexpr const char* kLayoutPath = "data/ui/photomenu4/art.bin";
    const char* GetName() override { return "<Photographs Page 4>"; }

protected:
    const char* LayoutPath() const override { return kLayoutPath; }
    int PageNumber() const override { return 4; }
    int PhotographCount() const override { return 3; }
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
    enum : int { kButtonBack = 1, kButtonNext = 2, kFirstMonth = 3 };
    const char* GetName() override { return "<Timeline Page 1>"; }
    CGameActionLayer* Follow(int id) override;
    bool LeadsSomewhere(int id) const override { return id < kFirstMonth; }

protected:
    const char* LayoutPath() const override { return kLayoutPath; }
    void AddButtons(CUIManager* ui, const DialogLayout& layout) override;
};

class CTimelineScreenPage2 : public CReferencePage {
public:
    static constexpr const char* kLayoutPath = "data/ui/TimeLineScreenPage2/TimeLineScreenPage2.bin";
    enum : int { kButtonBack = 1, kButtonDone = 2, kFirstMonth = 3 };
    const char* GetName() override { return "<Timeline Page 2>"; }
    CGameActionLayer* Follow(int id) override;
    bool LeadsSomewhere(int id) const override { return id < kFirstMonth; }

protected:
    const char* LayoutPath() const override { return kLayoutPath; }
    void AddButtons(CUIManager* ui, const DialogLayout& layout) override;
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
