/*
 * Sets text into coverage maps, combines them with procedural textures and button faces, and packs
 * the results into art-set files. A TextColumn grows downwards row by row, and painters, which
 * give a colour for any point, sample it through At. LayoutWriter::Block turns a painter into a
 * stored picture and returns its index; AddFrames then places such indexes in a named entry, and
 * the picture and button helpers build on these two. A block that fails marks the whole writer as
 * failed, so Write, which comes last, produces no file.
 */
#include "tools/datagen/reference_art_paint.h"

#include "engine/image/generic_dib.h"
#include "tools/datagen/datagen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace datagen::reference {

CFont* SerifFont(CFontManager& fonts, int size, bool bold) {
    return fonts.GetFont("Type No. 12", size, 0xFFFFFF, bold, false, false, 0, 0, 0, 2);
}

// Adds words to a line until the next would pass the width. Runs of spaces and line breaks count
// as one space, and empty text gives no lines. A word wider than the limit gets a line of its own,
// and without a font everything stays on one line.
std::vector<std::string> WrapWords(CFont* font, const std::string& text, int width) {
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string word, line;
    while (words >> word) {
        const std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && font && font->GetTextWidth(longer.c_str()) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Appends one row of text below what is already there; empty text gives a blank row of the same
// height. The coverage array always holds m_width * m_height bytes, so each change of height goes
// with a matching resize. The indent has no effect on a centred line.
void TextColumn::AddLine(CFont* font, const std::string& text, bool centred, int indent) {
    const int rows = font ? font->GetLineHeight() : 16;
    // The shared text mask centres its line: one just wide enough puts it at the indent.
    const int maskWidth = centred || !font ? m_width : 2 * indent + font->GetTextWidth(text.c_str());
    const TextMask mask = text.empty() ? TextMask{} : DrawTextMask(font, std::max(maskWidth, 2), rows, 0, text.c_str());
    const std::size_t start = m_coverage.size();
    m_coverage.resize(start + static_cast<std::size_t>(m_width) * rows, 0);
    // Copying stops at the column's width, so a line that is too long is cut at the right edge
    // instead of spilling into the next pixel row.
    for (int y = 0; y < std::min(rows, mask.height); ++y)
        for (int x = 0; x < std::min(m_width, mask.width); ++x)
            m_coverage[start + static_cast<std::size_t>(y) * m_width + x] =
                mask.coverage[static_cast<std::size_t>(y) * mask.width + x];
    m_height += rows;
}

void TextColumn::AddParagraph(CFont* font, const std::string& text, int indent) {
    for (const std::string& line : WrapWords(font, text, m_width - 2 * indent))
        AddLine(font, line, false, indent);
}

void TextColumn::AddSpace(int pixels) {
    // ButtonLabel can pass a negative number when the font is taller than the button; the text
    // then simply starts at the top.
    if (pixels <= 0)
        return;
    m_coverage.resize(m_coverage.size() + static_cast<std::size_t>(m_width) * pixels, 0);
    m_height += pixels;
}

double TextColumn::At(double x, double y) const {
    // Rounding down, not towards zero, matters just left of or above the column: a plain cast
    // would turn -0.5 into 0 and smear the first pixel outwards. Points outside read as 0, so
    // callers can shift coordinates without checking them.
    const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    if (ix < 0 || iy < 0 || ix >= m_width || iy >= m_height)
        return 0.0;
    return m_coverage[static_cast<std::size_t>(iy) * m_width + ix] / 255.0;
}

Rgba Parchment(double x, double y, int w, int h) {
    const double fibre = 0.5 + 0.5 * std::sin(x * 0.9 + std::sin(y * 0.21) * 4.0) * std::sin(y * 1.7 + x * 0.03);
    const double edge = std::min(std::min(x, w - x), std::min(y, h - y));
    Rgba c = Mix(kParchment, kParchmentDark, 0.12 * fibre);
    // The outer 14 pixels fade into the dark tone: the border is fully dark, seven pixels in is an
    // even mix, and from 14 on only the fibres show.
    return Mix(kParchmentDark, c, std::min(1.0, edge / 14.0));
}

Rgba Wood(double x, double y) {
    const double grain = 0.5 + 0.5 * std::sin(y * 0.33 + std::sin(x * 0.045) * 3.2);
    // The grain lies between 0 and 1, so the mix stays between 0.5 and 1 and the wood gets no
    // darker than halfway.
    return Mix(kWalnutDark, kWalnut, 0.5 + 0.5 * grain);
}

Painter ScreenGround(int w, int h, const TextColumn* titleText) {
    // The painter gets its own copy of the title, so the caller's column may be gone when it is
    // sampled, and copies of the painter share that one column. A null title means no plate.
    const std::shared_ptr<const TextColumn> title = titleText ? std::make_shared<TextColumn>(*titleText) : nullptr;
    return [=](double x, double y) {
        Rgba c = Wood(x, y);
        const double edge = std::min(std::min(x, w - x), std::min(y, h - y));
        // Bands from the border inwards: dark brass up to 3 pixels, shaded brass up to 7, bare
        // wood, then a thin brass line between 11 and 12.5.
        if (edge < 3)
            c = kBrassDark;
        else if (edge < 7)
            c = Mix(kBrass, kBrassDark, y / h);
        else if (edge >= 11 && edge < 12.5)
            c = Mix(c, kBrass, 0.6);
        if (title && BoxDistance(x, y, 110, 16, w - 110, 62) < 0) {
            c = BoxDistance(x, y, 113, 19, w - 113, 59) < 0 ? Mix(kWalnutDark, Opaque(20, 14, 10), (y - 19) / 40)
                                                            : kBrass;
            c = Over(c, kGold, title->At(x, y - 20));
        }
        return c;
    };
}

Painter ButtonFace(int w, int h, int state, const TextColumn& label) {
    // States 3 to 5 are the dimmed versions of 0 to 2. Dim is tested before hover when the colours
    // are picked, so states 3 and 4 look alike.
    const bool dim = state >= 3, pressed = state == 2 || state == 5, hover = state == 1 || state == 4;
    const Rgba face = dim ? Opaque(120, 112, 98) : hover ? Opaque(230, 196, 110) : Opaque(192, 156, 80);
    const Rgba light = dim ? Opaque(170, 164, 150) : Opaque(250, 230, 170);
    const Rgba dark = dim ? Opaque(70, 66, 60) : Opaque(96, 70, 30);
    const Rgba ink = dim ? Opaque(60, 56, 50) : hover ? Opaque(60, 20, 10) : kInk;
    const double shift = pressed ? 1.0 : 0.0;
    return [=](double x, double y) {
        const double edge = std::min(std::min(x, w - x), std::min(y, h - y));
        if (edge < 1.0)
            return Opaque(30, 20, 12);
        Rgba c = Mix(face, Mix(face, dark, 0.35), y / h);
        if (edge < 3.5)
            c = (x < 3.5 || y < 3.5) != pressed ? light : dark;
        return Over(c, ink, label.At(x - shift, y - shift));
    };
}

Painter ArrowFace(int w, int h, int state, double dx, double dy) {
    const bool pressed = state == 2 || state == 5, hover = state == 1 || state == 4, dim = state >= 3;
    const Rgba face = dim ? Opaque(120, 112, 98) : hover ? Opaque(236, 204, 120) : Opaque(192, 156, 80);
    return [=](double x, double y) {
        const double cx = w / 2.0 + (pressed ? 1 : 0), cy = h / 2.0 + (pressed ? 1 : 0);
        const double r = std::min(w, h) / 2.0 - 1.0;
        const double d = std::hypot(x - cx, y - cy);
        Rgba c = kClear;
        // Two discs on a clear ground: a dark one of radius r + 0.5, then the face of radius r -
        // 1.5, which leaves a rim two pixels wide.
        c = Over(c, Opaque(30, 20, 12), Cover(d - r - 0.5));
        c = Over(c, Mix(face, Opaque(110, 84, 40), (y - cy + r) / (2 * r) * 0.6), Cover(d - r + 1.5));
        // The arrow: a triangle pointing along (dx, dy), in the disc's frame.
        const double u = ((x - cx) * dx + (y - cy) * dy) / r, v = (-(x - cx) * dy + (y - cy) * dx) / r;
        const bool inside = u < 0.5 && u > -0.4 && std::fabs(v) < (0.5 - u) * 0.75;
        if (inside)
            c = Opaque(40, 26, 14);
        return c;
    };
}

int LayoutWriter::Block(int w, int h, int samples, const Painter& paint) {
    auto picture = PaintPicture(
        w, h, true, [&](int x, int y, std::uint8_t* bgr) { return AveragePixel(paint, x, y, samples, bgr); });
    std::vector<std::uint8_t> block = WriteQKBlock(*picture);
    if (block.empty()) {
        std::fprintf(stderr, "datagen: painting a %dx%d picture for %s failed\n", w, h, m_path.c_str());
        // The flag stays set, so Write refuses the file even if a caller overlooks the -1 returned
        // here.
        m_failed = true;
        return -1;
    }
    return m_writer.AddBlock(std::move(block));
}

bool LayoutWriter::AddFrames(const std::string& name, const Box& box, const std::vector<int>& blocks, bool hit,
                             float duration) {
    ArtsetEntrySpec entry{name, {}};
    for (int block : blocks) {
        // The entry is handed over only after the loop, so a bad block leaves no half-built entry
        // behind.
        if (block < 0)
            return false;
        ArtsetFrameSpec frame;
        frame.duration = duration;
        ArtsetImageSpec image;
        image.block = block;
        image.x = box.x;
        image.y = box.y;
        frame.images.push_back(image);
        if (hit)
            frame.hit = {box.x, box.y, box.Right(), box.Bottom()};
        entry.frames.push_back(std::move(frame));
    }
    m_writer.AddEntry(std::move(entry));
    return true;
}

bool LayoutWriter::AddPicture(const std::string& name, const Box& box, const Painter& paint, int samples) {
    return AddFrames(name, box, {Block(box.w, box.h, samples, paint)}, false);
}

bool LayoutWriter::AddButton(const std::string& name, const Box& box, const TextColumn& label) {
    std::vector<int> blocks;
    for (int state = 0; state < 6; ++state)
        blocks.push_back(Block(box.w, box.h, 1, ButtonFace(box.w, box.h, state, label)));
    return AddFrames(name, box, blocks, true);
}

bool LayoutWriter::AddButton(const std::string& name, const Box& box, CFontManager& fonts, const std::string& label) {
    return AddButton(name, box, ButtonLabel(fonts, box.w, box.h, label));
}

bool LayoutWriter::AddPictureButton(const std::string& name, const Box& box, const Painter& picture) {
    std::vector<int> blocks;
    for (int state = 0; state < 6; ++state) {
        const bool lit = state == 1 || state == 4, pressed = state == 2 || state == 5;
        const int w = box.w, h = box.h;
        blocks.push_back(Block(w, h, 1, [=](double x, double y) {
            const double edge = std::min(std::min(x, w - x), std::min(y, h - y));
            if (edge < 3)
                return lit ? kGold : kBrassDark;
            // The rim stays in place while the pressed picture moves by one pixel. The rim is
            // three pixels wide, so the shift does not sample outside the picture.
            return picture(x - (pressed ? 1 : 0), y - (pressed ? 1 : 0));
        }));
    }
    return AddFrames(name, box, blocks, true);
}

bool LayoutWriter::Write() {
    if (m_failed)
        return false;
    if (!CreateFolder(m_path.parent_path()))
        return false;
    if (m_writer.WriteFile(m_path.string()))
        return true;
    std::fprintf(stderr, "datagen: cannot write %s\n", m_path.c_str());
    return false;
}

TextColumn ButtonLabel(CFontManager& fonts, int w, int h, const std::string& text, int size) {
    CFont* font = SerifFont(fonts, size, true);
    TextColumn label(w);
    const int rows = font ? font->GetLineHeight() : 16;
    // Centres the row vertically: a 22-pixel line in a 46-pixel button starts 12 pixels down. The
    // label is a single line and is not wrapped.
    label.AddSpace((h - rows) / 2);
    label.AddLine(font, text, true);
    return label;
}

} // namespace datagen::reference
