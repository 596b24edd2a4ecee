#pragma once
// What the reference section's art sets share: a library look (dark walnut panels, parchment
// for reading, brass for the buttons), text set in columns in the bundled font, and a writer
// that paints entries of one or more images per frame into one art set file.

#include "engine/ui/art_set_writer.h"
#include "engine/ui/font.h"
#include "tools/datagen/paint.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace datagen::reference {

// A rectangle by its corner and size in pixels.
struct Box {
    int x, y, w, h;
    int Right() const { return x + w - 1; }
    int Bottom() const { return y + h - 1; }
};

const Rgba kWalnut = Opaque(70, 46, 30), kWalnutDark = Opaque(38, 24, 16), kBrass = Opaque(198, 162, 86),
           kBrassDark = Opaque(110, 84, 40), kParchment = Opaque(232, 218, 180), kParchmentDark = Opaque(204, 184, 138),
           kInk = Opaque(44, 30, 18), kCream = Opaque(242, 230, 198), kGold = Opaque(240, 204, 110);

// The serif face behind the demo's own font name, white, drawn at 4 times the size.
CFont* SerifFont(CFontManager& fonts, int size, bool bold);

// Text set down a column of fixed width, line after line; At gives each pixel's coverage.
class TextColumn {
public:
    explicit TextColumn(int width) : m_width(width) {}

    // One line, centred or from the left edge plus indent.
    void AddLine(CFont* font, const std::string& text, bool centred, int indent = 0);
    // A paragraph broken at blanks to fit the column less the indents on both sides.
    void AddParagraph(CFont* font, const std::string& text, int indent);
    void AddSpace(int pixels);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    double At(double x, double y) const;

private:
    int m_width;
    int m_height = 0;
    std::vector<std::uint8_t> m_coverage; // m_width x m_height
};

// The words of text as lines no wider than width in the font (a word wider than the line stands alone).
std::vector<std::string> WrapWords(CFont* font, const std::string& text, int width);

// Parchment with a soft darkened edge, and a faint fibre.
Rgba Parchment(double x, double y, int w, int h);
// Walnut grain.
Rgba Wood(double x, double y);
// A full-screen ground: walnut inside a brass frame and, with a title (copied), a plate across the top.
Painter ScreenGround(int w, int h, const TextColumn* title);

// A six-state button (0 normal, 1 hover, 2 pressed, 3 activated or disabled, 4 the same under
// the pointer, 5 pressed while activated) of a brass plate with a label.
Painter ButtonFace(int w, int h, int state, const TextColumn& label);
// An arrow button's state: a brass disc with an arrow pointing by (dx, dy).
Painter ArrowFace(int w, int h, int state, double dx, double dy);

class LayoutWriter {
public:
    explicit LayoutWriter(std::filesystem::path path) : m_path(std::move(path)) {}

    // The painting of a w x h picture, n x n samples a pixel, as a block; -1 when it fails.
    int Block(int w, int h, int samples, const Painter& paint);

    // An entry whose frames each show one block at a box, with the box as its hit rectangle when hit.
    bool AddFrames(const std::string& name, const Box& box, const std::vector<int>& blocks, bool hit,
                   float duration = 100.0f);
    // An entry of raw frames.
    void AddEntry(ArtsetEntrySpec entry) { m_writer.AddEntry(std::move(entry)); }
    // A picture at a box, one frame.
    bool AddPicture(const std::string& name, const Box& box, const Painter& paint, int samples = 1);
    // A labelled six-state button.
    bool AddButton(const std::string& name, const Box& box, const TextColumn& label);
    bool AddButton(const std::string& name, const Box& box, CFontManager& fonts, const std::string& label);
    // Six states of a picture lit around its edge under the pointer and shifted when pressed.
    bool AddPictureButton(const std::string& name, const Box& box, const Painter& picture);

    bool Write();

    ArtsetWriter& Writer() { return m_writer; }

private:
    std::filesystem::path m_path;
    ArtsetWriter m_writer;
    bool m_failed = false;
};

// The label of a button: one line of the bold serif face, centred across w x h.
TextColumn ButtonLabel(CFontManager& fonts, int w, int h, const std::string& text, int size = 17);

} // namespace datagen::reference
