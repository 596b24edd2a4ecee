// The reference section's art sets: the hub, the three document pages and the document viewer
// with every document set in the bundled font, the four photograph index pages, the viewer and
// the 24 photograph sets, the two timeline pages with a button per month, and the credits. The
// screens place every element at 0, 0, so each image carries its place on the 640 x 480 screen
// (the viewer's scroll-bar parts theirs from the bar's corner).
#include "tools/datagen/datagen.h"
#include "tools/datagen/reference_art_paint.h"
#include "tools/datagen/reference_art_photos.h"
#include "tools/datagen/reference_art_texts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace datagen {

namespace {

using reference::Box;
using reference::LayoutWriter;
using reference::TextColumn;

constexpr int kScreenW = 640, kScreenH = 480;
const Box kScreen{0, 0, kScreenW, kScreenH};

// Where the screens' own buttons stand: back at the bottom left, onward at the bottom right.
constexpr Box kBackBox{40, 412, 150, 42}, kOnwardBox{450, 412, 150, 42};

// The column is as wide as the screen, so centring the line in it centres it on the screen;
// ScreenGround samples the title without any shift in x.
TextColumn Title(CFontManager& fonts, const std::string& text) {
    TextColumn title(kScreenW);
    title.AddLine(reference::SerifFont(fonts, 26, true), text, true);
    return title;
}

// A screen's ground with its title plate and lines of text painted over it.
struct Caption {
    // Only the corner and the width count when the text is painted: column point 0, 0 lands on the
    // corner, and text taller than the box runs on below it.
    Box box;
    TextColumn text;
    // CentredCaption sets this to cream for the wooden ground; a caption on parchment has to
    // change it, as the timeline's hint does.
    Rgba ink;
};

// Wraps the text at box.w - 8, which leaves about four pixels free at each side: the hub's
// 400-pixel note breaks its lines at 392. A single word wider than that is not split.
Caption CentredCaption(CFontManager& fonts, Box box, const std::string& text, int size = 16, bool bold = false) {
    TextColumn column(box.w);
    CFont* font = reference::SerifFont(fonts, size, bold);
    for (const std::string& line : reference::WrapWords(font, text, box.w - 8))
        column.AddLine(font, line, true);
    return {box, std::move(column), reference::kCream};
}

// The returned painter holds its own copies of the ground and the captions, so the caller's
// objects may go away before it is sampled. Where captions overlap, the later one covers the
// earlier.
Painter Ground(const TextColumn& title, std::vector<Caption> captions) {
    const Painter ground = reference::ScreenGround(kScreenW, kScreenH, &title);
    return [=](double x, double y) {
        Rgba c = ground(x, y);
        for (const Caption& cap : captions)
            c = Over(c, cap.ink, cap.text.At(x - cap.box.x, y - cap.box.y));
        return c;
    };
}

// A sunk parchment panel over a painter.
Painter WithPanel(Painter below, Box panel) {
    // BoxDistance is negative inside a box, so the tests run from the outside in: beyond the
    // three-pixel rim the painter below shows, then the rim, then the parchment.
    return [=](double x, double y) {
        if (BoxDistance(x, y, panel.x - 3, panel.y - 3, panel.x + panel.w + 3, panel.y + panel.h + 3) >= 0)
            return below(x, y);
        if (BoxDistance(x, y, panel.x, panel.y, panel.x + panel.w, panel.y + panel.h) >= 0)
            return reference::kBrassDark;
        // Coordinates are taken from the panel's corner, so the parchment's darkened border
        // follows the panel and not the screen.
        return reference::Parchment(x - panel.x, y - panel.y, panel.w, panel.h);
    };
}

// ---- The hub ----

bool WriteHub(const fs::path& ui, CFontManager& fonts) {
    LayoutWriter w(ui / "Reference_Screen" / "ReferenceScreen.bin");
    const Caption note = CentredCaption(
        fonts, {120, 330, 400, 60},
        "Papers of the age, photographs of the war and a timeline of its months, from the election of 1860 to "
        "the surrender.");
    if (!w.AddPicture("Background", kScreen, Ground(Title(fonts, "Reference"), {note})))
        return false;
    struct Button {
        const char* name;
        const char* label;
        Box box;
    };
    const Button buttons[] = {{"button_documents", "Documents", {195, 120, 250, 46}},
                              {"button_photographs", "Photographs", {195, 185, 250, 46}},
                              {"button_timeline", "Timeline", {195, 250, 250, 46}},
                              {"button_back", "Main Menu", kBackBox}};
    for (const Button& b : buttons)
        if (!w.AddButton(b.name, b.box, fonts, b.label))
            return false;
    return w.Write();
}

// ---- The document pages ----

struct Link {
    const char* name;
    const char* label;
};

// A page of document buttons in two columns, with back and (when given) onward buttons.
bool WriteDocumentPage(const fs::path& path, CFontManager& fonts, const char* title, const char* caption,
                       const Link& back, const std::vector<Link>& links, const Link* onward) {
    LayoutWriter w(path);
    const Caption note = CentredCaption(fonts, {120, 66, 400, 24}, caption, 15);
    if (!w.AddPicture("Background", kScreen, Ground(Title(fonts, title), {note})))
        return false;
    // Links fill the grid row by row. Link 3 gets column 1, row 1 and stands at 340, 166; a
    // seventh link (i = 6) stands at 55, 290 and ends at y = 334, well above the back button at
    // 412.
    for (std::size_t i = 0; i < links.size(); ++i) {
        const int column = static_cast<int>(i % 2), row = static_cast<int>(i / 2);
        const Box box{55 + column * 285, 104 + row * 62, 260, 44};
        // The label is built here to get size 16; the AddButton overload that takes the font
        // manager leaves the size to ButtonLabel's default.
        if (!w.AddButton(links[i].name, box, reference::ButtonLabel(fonts, box.w, box.h, links[i].label, 16)))
            return false;
    }
    if (!w.AddButton(back.name, kBackBox, fonts, back.label))
        return false;
    // A null onward link means the page has no button at the bottom right.
    if (onward && !w.AddButton(onward->name, kOnwardBox, fonts, onward->label))
        return false;
    return w.Write();
}

bool WriteDocumentPages(const fs::path& ui, CFontManager& fonts) {
    const Link page2{"button_page2", "Page 2"};
    // The three pages are chained with &&, so the first failure stops the rest, while pages
    // already written stay on disk.
    return WriteDocumentPage(ui / "Documents_P1" / "Documents_P1.bin", fonts, "Documents", "Page 1 of 2",
                             {"button_back", "Back"},
                             {{"button_constitution", "The Constitution"},
                              {"button_amendments", "The Amendments"},
                              {"button_independence", "Independence"},
                              {"button_emancipation", "Emancipation"},
                              {"button_gettysburg", "Gettysburg Address"},
                              {"button_lincoln1", "Lincoln: First Inaugural"},
                              {"button_lincoln2", "Lincoln: Second Inaugural"}},
                             &page2) &&
           WriteDocumentPage(ui / "Documents_P2" / "Documents_P2.bin", fonts, "Documents", "Page 2 of 2",
                             {"button_back", "Page 1"},
                             {{"button_bor", "The Bill of Rights"},
                              {"button_secession", "Secession"},
                              {"button_causes", "Causes of Secession"},
                              {"button_constitution", "Confederate Constitution"},
                              {"button_davis", "Davis: Inaugural"},
                              {"button_lincolnlast", "Lincoln: Last Address"},
                              {"button_thehouse", "A House Divided"}},
                             nullptr) &&
           WriteDocumentPage(ui / "Documents_Causes" / "Documents_Causes.bin", fonts, "Causes of Secession",
                             "What four states said when they left the Union", {"backbutton", "Back"},
                             {{"South_Carolina", "South Carolina"},
                              {"Mississippi", "Mississippi"},
                              {"Georgia", "Georgia"},
                              {"Texas", "Texas"}},
                             nullptr);
}

// ---- The document viewer ----

// The window the documents show through, under the viewer's frame; a document starts at its top.
constexpr Box kDocumentWindow{60, 70, 490, 274};
// The scroll bar's corner, and its parts from there.
constexpr int kBarX = 567, kBarY = 55;
// The parts leave two pixels between them: the up arrow ends at 26, the track runs from 28 to 272
// and the down arrow from 274 to 300. ViewerFrame's well reaches three pixels past this 26 x 300
// bar on each side, so a change of size here needs a change there.
constexpr Box kUpArrow{0, 0, 26, 26}, kTrack{0, 28, 26, 244}, kDownArrow{0, 274, 26, 26}, kThumb{0, 0, 26, 34};

// A document set on parchment as wide as the window, as tall as its text.
Painter DocumentPainter(CFontManager& fonts, const reference::Document& doc, int& height) {
    // Sets the whole text first, because the parchment needs the final height for its darkened
    // bottom edge. That height also goes back to the caller, who needs it for the picture's box.
    TextColumn text(kDocumentWindow.w);
    CFont* title = reference::SerifFont(fonts, 22, true);
    CFont* subtitle = reference::SerifFont(fonts, 15, false);
    CFont* heading = reference::SerifFont(fonts, 17, true);
    CFont* body = reference::SerifFont(fonts, 16, false);
    text.AddSpace(18);
    for (const std::string& line : reference::WrapWords(title, doc.title, kDocumentWindow.w - 40))
        text.AddLine(title, line, true);
    text.AddLine(subtitle, doc.subtitle, true);
    // The rule lies eight pixels into the 18 pixels of space added next, so it crosses neither the
    // subtitle nor the first paragraph.
    const int rule = text.Height() + 8;
    text.AddSpace(18);
    for (const char* paragraph : doc.paragraphs) {
        // A paragraph that starts with "## " is a heading, and the three marker characters are
        // skipped. AddLine does not wrap, so a heading has to fit on one line or it is cut at the
        // column's right edge.
        if (std::strncmp(paragraph, "## ", 3) == 0) {
            text.AddSpace(6);
            text.AddLine(heading, paragraph + 3, false, 24);
            text.AddSpace(2);
        } else {
            // The indent applies on both sides, so body text wraps at 490 - 2 * 24 = 442 pixels.
            text.AddParagraph(body, paragraph, 24);
            text.AddSpace(9);
        }
    }
    text.AddSpace(24);
    height = text.Height();
    const int w = kDocumentWindow.w, h = height;
    // The text is captured by value because the painter is sampled after this function has
    // returned.
    return [text, w, h, rule](double x, double y) {
        Rgba c = reference::Parchment(x, y, w, h);
        // Draws a line about 1.5 pixels thick from x = 120 to x = 370, centred in the 490-pixel
        // width.
        if (std::fabs(y - rule) < 0.75 && x > 120 && x < w - 120)
            c = reference::kBrassDark;
        return Over(c, reference::kInk, text.At(x, y));
    };
}

// The viewer's frame: walnut over the whole screen but for the document's window.
Painter ViewerFrame(const TextColumn& title) {
    const Painter ground = reference::ScreenGround(kScreenW, kScreenH, &title);
    const Box hole = kDocumentWindow;
    return [=](double x, double y) {
        const double d = BoxDistance(x, y, hole.x, hole.y, hole.x + hole.w, hole.y + hole.h);
        // The window is left clear so that what lies beneath the frame shows through; the rest of
        // the picture is painted over with rim, well or ground.
        if (d < 0)
            return kClear;
        // The four pixels around the window shade from brass at the opening to dark brass at the
        // outside.
        if (d < 4)
            return Mix(reference::kBrass, reference::kBrassDark, d / 4);
        // A dark well behind the scroll bar.
        if (BoxDistance(x, y, kBarX - 3, kBarY - 3, kBarX + 29, kBarY + 303) < 0)
            return reference::kWalnutDark;
        return ground(x, y);
    };
}

bool WriteDocumentViewer(const fs::path& ui, CFontManager& fonts) {
    LayoutWriter w(ui / "DocumentsScreen" / "DocumentsScreen.bin");
    if (!w.AddPicture("Background", kScreen,
                      [](double x, double y) { return reference::Parchment(x, y, kScreenW, kScreenH); }) ||
        !w.AddPicture("HolyBackground", kScreen, ViewerFrame(Title(fonts, "Reference Library"))) ||
        !w.AddButton("button_back", kBackBox, fonts, "Back"))
        return false;
    for (const reference::Document& doc : reference::Documents()) {
        int height = 0;
        // This call has to come before the box below is built, since it is what fills in the
        // height.
        const Painter paint = DocumentPainter(fonts, doc, height);
        // Unlike the frame, a document is placed at 0, 0 and not at its window's position, so its
        // image carries no screen offset.
        if (!w.AddPicture(doc.name, {0, 0, kDocumentWindow.w, height}, paint))
            return false;
    }
    // The scroll bar: arrows of six states, a groove that takes the clicks, and the thumb.
    std::vector<int> up, down;
    for (int state = 0; state < 6; ++state) {
        // The direction 0, -1 points up, as y grows downwards. Three samples a side smooth the
        // disc's round edge, which a single sample would leave jagged.
        up.push_back(w.Block(kUpArrow.w, kUpArrow.h, 3, reference::ArrowFace(kUpArrow.w, kUpArrow.h, state, 0, -1)));
        down.push_back(
            w.Block(kDownArrow.w, kDownArrow.h, 3, reference::ArrowFace(kDownArrow.w, kDownArrow.h, state, 0, 1)));
    }
    // The middle eight pixels are the dark slot. Outside them the wood darkens with the distance
    // from the centre, and 13 is half the track's width, so the mix reaches its end right at the
    // border.
    const int groove = w.Block(kTrack.w, kTrack.h, 1, [](double x, double) {
        const double centre = std::fabs(x - kTrack.w / 2.0);
        return centre < 4 ? Opaque(20, 14, 10) : Mix(reference::kWalnut, reference::kWalnutDark, centre / 13);
    });
    const int thumb = w.Block(kThumb.w, kThumb.h, 1, [](double x, double y) {
        const double edge = std::min(std::min(x, kThumb.w - x), std::min(y, kThumb.h - y));
        Rgba c = edge < 2 ? reference::kBrassDark : Mix(reference::kGold, reference::kBrass, y / kThumb.h);
        // Grip lines fall on rows divisible by six, such as 6, 12 and 18, and keep four pixels
        // away from the border so that they don't run into the rim.
        if (edge >= 4 && static_cast<int>(y) % 6 == 0)
            c = reference::kBrassDark; // grip lines
        return c;
    });
    // The groove looks the same in all six states, so one stored block is referenced six times.
    // The thumb has a single frame and no hit area.
    if (!w.AddFrames("button_uparrow", kUpArrow, up, true) ||
        !w.AddFrames("button_downarrow", kDownArrow, down, true) ||
        !w.AddFrames("nubBackPlate", kTrack, std::vector<int>(6, groove), true) ||
        !w.AddFrames("nub", kThumb, {thumb}, false))
        return false;
    return w.Write();
}

// ---- Photographs ----

constexpr int kPhotoPages = 4;
// Set numbers are worked out as page * 7 + k, which holds only while every page before the last
// has exactly seven sets. The counts add up to 24.
constexpr int kPhotosPerPage[kPhotoPages] = {7, 7, 7, 3};
constexpr int kFramesPerSet = 3;
constexpr Box kPhotoBox{160, 80, 320, 240};

// The scene names under the index pages' thumbnails, by the scene of a set's first photograph.
const char* SceneName(int set) {
    static const char* const names[] = {"A camp",     "A battery of guns", "A farm",
                                        "A crossing", "The railway",       "A soldier"};
    // The scene number indexes the table unchecked, so PhotoScene has to stay between 0 and 5; a
    // new scene needs a name here too.
    return names[reference::PhotoScene(set, 0)];
}

bool WritePhotographSet(const fs::path& folder, int page, int k) {
    // Page and k both count from 0: page 2 with k = 3 is set 17 and goes to page2_button3.bin. The
    // index page's folder counts from 1 instead, so the same page lies in photomenu3.
    const int set = page * 7 + k;
    char name[64];
    std::snprintf(name, sizeof name, "page%d_button%d.bin", page, k);
    LayoutWriter w(folder / name);
    // The set's photographs become the frames of a single entry, in order. A block that fails to
    // paint comes back as -1, which makes AddFrames refuse the entry.
    std::vector<int> frames;
    for (int f = 0; f < kFramesPerSet; ++f)
        frames.push_back(
            w.Block(kPhotoBox.w, kPhotoBox.h, 1, reference::PhotoPainter(set, f, kPhotoBox.w, kPhotoBox.h)));
    return w.AddFrames("photos", kPhotoBox, frames, false) && w.Write();
}

bool WritePhotographIndex(const fs::path& ui, CFontManager& fonts, int page) {
    LayoutWriter w(ui / ("photomenu" + std::to_string(page + 1)) / "art.bin");
    std::vector<Box> thumbs;
    for (int k = 0; k < kPhotosPerPage[page]; ++k) {
        const int row = k / 4, column = k % 4;
        // Each row is centred by its own number of thumbnails, 150 pixels apart with a 22-pixel
        // gap. With seven sets the first row has four and starts at (640 - 578) / 2 = 31, the
        // second has three and starts at 106. With three sets the only row starts at 106.
        const int inRow = row == 0 ? std::min(4, kPhotosPerPage[page]) : kPhotosPerPage[page] - 4;
        const int left = (kScreenW - (inRow * 150 - 22)) / 2;
        thumbs.push_back({left + column * 150, 96 + row * 150, 128, 96});
    }
    std::vector<Caption> captions{
        CentredCaption(fonts, {120, 66, 400, 24}, "Page " + std::to_string(page + 1) + " of 4", 15)};
    for (int k = 0; k < kPhotosPerPage[page]; ++k) {
        const Box& t = thumbs[static_cast<std::size_t>(k)];
        // The caption is 11 pixels wider than the thumbnail on each side, 150 in all. That equals
        // the spacing, so neighbouring captions meet without overlapping.
        captions.push_back(CentredCaption(fonts, {t.x - 11, t.y + t.h + 6, t.w + 22, 22}, SceneName(page * 7 + k), 14));
    }
    if (!w.AddPicture("Background", kScreen, Ground(Title(fonts, "Photographs"), captions)))
        return false;
    for (int k = 0; k < kPhotosPerPage[page]; ++k) {
        const Box& t = thumbs[static_cast<std::size_t>(k)];
        // The thumbnail is the set's first photograph painted again at the smaller size, not a
        // scaled copy of the large one. Its painter arguments have to match those in
        // WritePhotographSet for the two to show the same picture.
        const Painter photo = reference::PhotoPainter(page * 7 + k, 0, t.w, t.h);
        if (!w.AddPictureButton("button" + std::to_string(k), t, photo))
            return false;
    }
    if (!w.AddButton("back", kBackBox, fonts, "Back"))
        return false;
    if (page + 1 < kPhotoPages && !w.AddButton("next", kOnwardBox, fonts, "Next"))
        return false;
    return w.Write();
}

bool WritePhotographs(const fs::path& ui, CFontManager& fonts) {
    const fs::path viewerFolder = ui / "PhotographsScreen";
    LayoutWriter viewer(viewerFolder / "PhotographsScreen.bin");
    const Painter ground = Ground(Title(fonts, "Photographs"), {});
    // The mat extends 14 pixels around the photograph, covering x from 146 to 494. The arrows end
    // at 136 and begin at 504, ten pixels clear of it, and their middle at y = 200 is also the
    // photograph's.
    const Box mat{kPhotoBox.x - 14, kPhotoBox.y - 14, kPhotoBox.w + 28, kPhotoBox.h + 28};
    const Box left{88, 176, 48, 48}, right{504, 176, 48, 48};
    std::vector<int> leftFrames, rightFrames;
    for (int state = 0; state < 6; ++state) {
        leftFrames.push_back(viewer.Block(left.w, left.h, 3, reference::ArrowFace(left.w, left.h, state, -1, 0)));
        rightFrames.push_back(viewer.Block(right.w, right.h, 3, reference::ArrowFace(right.w, right.h, state, 1, 0)));
    }
    if (!viewer.AddPicture("Background", kScreen,
                           [=](double x, double y) {
                               // The mat shades from top to bottom, measured from its own upper
                               // edge so that the mix runs from 0 to 1.
                               if (BoxDistance(x, y, mat.x, mat.y, mat.x + mat.w, mat.y + mat.h) < 0)
                                   return Mix(Opaque(30, 30, 34), Opaque(12, 12, 14), (y - mat.y) / mat.h);
                               return ground(x, y);
                           }) ||
        !viewer.AddButton("button_cancel", {245, 412, 150, 42}, fonts, "Back") ||
        !viewer.AddFrames("button_arrowleft", left, leftFrames, true) ||
        !viewer.AddFrames("button_arrowright", right, rightFrames, true) || !viewer.Write())
        return false;
    // The viewer is already on disk at this point. Each index page is followed by its own sets,
    // and the first failure ends the run.
    for (int page = 0; page < kPhotoPages; ++page) {
        if (!WritePhotographIndex(ui, fonts, page))
            return false;
        for (int k = 0; k < kPhotosPerPage[page]; ++k)
            if (!WritePhotographSet(viewerFolder, page, k))
                return false;
    }
    return true;
}

// ---- The timeline ----

constexpr Box kEntryPanel{40, 262, 560, 132};

// The place of a month among the page's months, from its label ("Nov 1860").
int Chronological(const reference::MonthEntry& m) {
    // The result counts months from year 0, so labels from different years compare correctly: "Nov
    // 1860" gives 1860 * 12 + 10 = 22330 and "Jan 1861" gives 22332. A label needs three letters,
    // one separator and then the year; an unknown month name counts as January.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (std::strncmp(m.label, months[i], 3) == 0)
            month = i;
    return std::atoi(m.label + 4) * 12 + month;
}

bool WriteTimelinePage(const fs::path& path, CFontManager& fonts, int page) {
    LayoutWriter w(path);
    const std::vector<reference::MonthEntry>& months = reference::TimelineMonths(page);
    Caption hint = CentredCaption(fonts, {kEntryPanel.x + 20, kEntryPanel.y + 52, kEntryPanel.w - 40, 30},
                                  "Point at a month to read what happened.", 16);
    hint.ink = reference::kInk;
    // The panel covers whatever Ground painted beneath it, so the hint cannot be passed as a
    // caption. It is laid over the finished panel in the background's own painter.
    const Painter ground = WithPanel(
        Ground(Title(fonts, page == 1 ? "Timeline: 1860 to 1862" : "Timeline: 1863 to 1865"), {}), kEntryPanel);
    if (!w.AddPicture("Background", kScreen, [=](double x, double y) {
            return Over(ground(x, y), hint.ink, hint.text.At(x - hint.box.x, y - hint.box.y));
        }))
        return false;

    std::vector<const reference::MonthEntry*> order;
    // The pointers refer into the months list, which therefore has to stay unchanged while the
    // page is built.
    for (const reference::MonthEntry& m : months)
        order.push_back(&m);
    // Sorting decides only the order of the buttons on the page. Being stable, it keeps entries of
    // the same month in their listed order.
    std::stable_sort(order.begin(), order.end(), [](const reference::MonthEntry* a, const reference::MonthEntry* b) {
        return Chronological(*a) < Chronological(*b);
    });
    CFont* heading = reference::SerifFont(fonts, 19, true);
    CFont* body = reference::SerifFont(fonts, 17, false);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const reference::MonthEntry& m = *order[i];
        // Five buttons a row: i = 7 gives column 2, row 1 and the place 264, 130. Four rows end at
        // y = 246, above the panel at 262; a fifth would start at 256 and run into it, so a page
        // has room for 20 months.
        const Box label{28 + static_cast<int>(i % 5) * 118, 88 + static_cast<int>(i / 5) * 42, 108, 32};
        const TextColumn text = reference::ButtonLabel(fonts, label.w, label.h, m.label, 15);
        // Two faces are enough for the six states, as the loop below picks the lit one whenever
        // the pointer is on the button.
        const int normal = w.Block(label.w, label.h, 1, reference::ButtonFace(label.w, label.h, 0, text));
        const int lit = w.Block(label.w, label.h, 1, reference::ButtonFace(label.w, label.h, 1, text));
        // What happened, on the panel, while the pointer rests on the month.
        TextColumn entry(kEntryPanel.w);
        // The panel's block is only 132 rows high, so text that runs past that height is cut off
        // at the bottom.
        entry.AddSpace(12);
        entry.AddLine(heading, m.label, false, 22);
        entry.AddSpace(6);
        entry.AddParagraph(body, m.text, 22);
        const int panel = w.Block(kEntryPanel.w, kEntryPanel.h, 1, [entry](double x, double y) {
            return Over(reference::Parchment(x, y, kEntryPanel.w, kEntryPanel.h), reference::kInk, entry.At(x, y));
        });
        // This entry is put together by hand and does not pass through AddFrames, so a block that
        // failed with -1 has to be caught here.
        if (normal < 0 || lit < 0 || panel < 0)
            return false;
        ArtsetEntrySpec spec{m.element, {}};
        // States 1, 2, 4 and 5 are under the pointer.
        for (int state = 0; state < 6; ++state) {
            const bool hover = state == 1 || state == 2 || state == 4 || state == 5;
            ArtsetFrameSpec frame;
            // The hit area is the button alone, even in the frames that also show the panel, so
            // the panel's area does not count as part of the month.
            frame.hit = {label.x, label.y, label.Right(), label.Bottom()};
            ArtsetImageSpec button;
            button.block = hover ? lit : normal;
            button.x = label.x;
            button.y = label.y;
            frame.images.push_back(button);
            if (hover) {
                ArtsetImageSpec shown;
                shown.block = panel;
                shown.x = kEntryPanel.x;
                shown.y = kEntryPanel.y;
                frame.images.push_back(shown);
            }
            spec.frames.push_back(std::move(frame));
        }
        w.AddEntry(std::move(spec));
    }
    if (!w.AddButton("button_back", kBackBox, fonts, "Back"))
        return false;
    if (!w.AddButton(page == 1 ? "button_next" : "button_done", kOnwardBox, fonts, page == 1 ? "Next" : "Done"))
        return false;
    return w.Write();
}

// ---- The credits ----

constexpr Box kCreditsWindow{100, 40, 440, 360};

bool WriteCredits(const fs::path& ui, CFontManager& fonts) {
    LayoutWriter w(ui / "CreditsScreen" / "creditsscreen.bin");
    CFont* heading = reference::SerifFont(fonts, 20, true);
    CFont* line = reference::SerifFont(fonts, 17, false);
    TextColumn text(kCreditsWindow.w);
    TextColumn headings(kCreditsWindow.w); // the same rows, for the headings' colour
    // Each row goes into one column while the other gets blank space of the same height, so both
    // columns keep equal heights and stay aligned. An empty string is an 18-pixel gap in both.
    for (const char* l : reference::CreditLines()) {
        const bool isHeading = std::strncmp(l, "# ", 2) == 0;
        const int before = text.Height();
        if (isHeading) {
            headings.AddLine(heading, l + 2, true);
            // Both columns were equally high before the heading was added, so the difference is
            // exactly the heading's row height.
            text.AddSpace(headings.Height() - before);
        } else if (*l) {
            text.AddLine(line, l, true);
            headings.AddSpace(text.Height() - before);
        } else {
            text.AddSpace(18);
            headings.AddSpace(18);
        }
    }
    const int height = text.Height();
    const Painter credits = [text, headings](double x, double y) {
        const Rgba cream = reference::kCream, gold = reference::kGold;
        const double a = text.At(x, y), b = headings.At(x, y);
        // A row holds either a heading or a plain line, so at most one of the two coverages is
        // above zero. The coverage becomes the colour's fourth component, which leaves the space
        // between letters clear.
        if (b > 0)
            return Rgba{gold.r, gold.g, gold.b, b};
        return Rgba{cream.r, cream.g, cream.b, a};
    };
    const Painter ground = reference::ScreenGround(kScreenW, kScreenH, nullptr);
    const Box hole = kCreditsWindow;
    // Three layers: a plain dark gradient, the column of text at its full height and placed at 0,
    // 0, and a wooden ground with a clear window for the text to show through.
    if (!w.AddPicture("Background", kScreen,
                      [](double, double y) { return Mix(Opaque(16, 12, 10), Opaque(36, 26, 20), y / kScreenH); }) ||
        !w.AddPicture("text", {0, 0, kCreditsWindow.w, height}, credits) ||
        !w.AddPicture("BackgroundWithHole", kScreen,
                      [=](double x, double y) {
                          const double d = BoxDistance(x, y, hole.x, hole.y, hole.x + hole.w, hole.y + hole.h);
                          if (d < 0)
                              return kClear;
                          return d < 4 ? Mix(reference::kBrass, reference::kBrassDark, d / 4) : ground(x, y);
                      }) ||
        !w.AddButton("ok_button", {245, 412, 150, 42}, fonts, "OK"))
        return false;
    return w.Write();
}

} // namespace

// One font manager serves every writer and has to outlive them all, as they ask it for fonts while
// they set their text. The sets are written in turn, and a failure skips the rest but leaves
// finished files in place.
bool WriteReferenceArt(const fs::path& dataFolder) {
    CFontManager fonts((dataFolder / "fonts").string().c_str());
    const fs::path ui = dataFolder / "ui";
    return WriteHub(ui, fonts) && WriteDocumentPages(ui, fonts) && WriteDocumentViewer(ui, fonts) &&
           WritePhotographs(ui, fonts) &&
           WriteTimelinePage(ui / "TimeLineScreenPage1" / "TimeLineScreenPage1.bin", fonts, 1) &&
           WriteTimelinePage(ui / "TimeLineScreenPage2" / "TimeLineScreenPage2.bin", fonts, 2) &&
           WriteCredits(ui, fonts);
}

} // namespace datagen
