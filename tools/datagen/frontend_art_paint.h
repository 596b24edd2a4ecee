#pragma once
// What the front end's art sets share: one look for every menu (a dark slate ground inside a
// brass frame, sunk panels where the screens put their text fields and lists, titles and labels
// in the bundled font) and a writer that adds backgrounds, labelled six-state buttons, arrows,
// pictures, invisible buttons and carets to one art set file.
#include "engine/image/generic_dib.h"
#include "engine/ui/art_set_writer.h"
#include "engine/ui/font.h"
#include "tools/datagen/datagen.h"
#include "tools/datagen/paint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace datagen::frontend {

// A rectangle by its corner and size in pixels.
struct Box {
    int x, y, w, h;
};

// A box from the inclusive edges the screens give their fields and lists.
inline Box FromEdges(int left, int top, int right, int bottom) {
    return {left, top, right - left + 1, bottom - top + 1};
}

const Rgba kSlate = Opaque(34, 40, 54), kSlateDeep = Opaque(18, 20, 30), kBrass = Opaque(200, 164, 86),
           kBrassDark = Opaque(112, 86, 40), kCream = Opaque(240, 228, 196), kGold = Opaque(236, 200, 104),
           kInk = Opaque(36, 26, 16), kWell = Opaque(12, 16, 22), kParchment = Opaque(228, 214, 176),
           kUnionBlue = Opaque(44, 64, 140), kConfederateGrey = Opaque(128, 128, 134);

// The face every screen's title and labels use: the bundled font behind the demo's own face name.
inline CFont* LabelFont(CFontManager& fonts, int size) {
    return fonts.GetFont("Type No. 12", size, 0xFFFFFF, true, false, false, 0, 0, 0, 2);
}

// A line of text centred across w x h (and vertically by the font's line height).
inline TextMask CentredText(CFontManager& fonts, int size, int w, int h, const std::string& text) {
    CFont* font = LabelFont(fonts, size);
    return DrawTextMask(font, w, h, font ? (h - font->GetLineHeight()) / 2 : 0, text.c_str());
}

// A text printed on a background.
struct Label {
    Box box;
    TextMask mask;
    Rgba ink;
};

inline Label MakeLabel(CFontManager& fonts, int size, Box box, const std::string& text, Rgba ink = kCream) {
    return {box, CentredText(fonts, size, box.w, box.h, text), ink};
}

// A panel sunk into the ground: a dark brass rim around its fill.
struct Panel {
    Box box;
    Rgba fill;
};

// A screen's or dialog's ground: slate darkening to the edges, a faint weave, a double brass
// frame, then the panels and the labels.
inline Painter Backdrop(int w, int h, Rgba tint, std::vector<Panel> panels, std::vector<Label> labels) {
    return [=](double x, double y) {
        const double cx = x / w - 0.5, cy = y / h - 0.5;
        Rgba c = Mix(Mix(kSlate, tint, 0.25), kSlateDeep, std::min(1.0, (cx * cx + cy * cy) * 2.2));
        if ((static_cast<int>(x + y) % 7 == 0) || (static_cast<int>(x - y + 4096) % 7 == 0))
            c = Mix(c, kSlateDeep, 0.18);
        const double edge = std::min(std::min(x, w - x), std::min(y, h - y));
        if (edge < 3)
            c = kBrassDark;
        else if (edge < 6)
            c = Mix(kBrass, kBrassDark, y / h);
        else if (edge >= 10 && edge < 11.5)
            c = Mix(c, kBrass, 0.7);
        for (const Panel& p : panels) {
            const Box& b = p.box;
            const double d = BoxDistance(x, y, b.x, b.y, b.x + b.w, b.y + b.h);
            if (d < 3 && d >= 0)
                c = Mix(kBrassDark, kSlateDeep, d / 3);
            else if (d < 0)
                c = Mix(p.fill, kSlateDeep, std::max(0.0, 0.25 - (y - b.y) / 40.0));
        }
        for (const Label& l : labels)
            c = Over(c, l.ink, l.mask.At(x - l.box.x, y - l.box.y));
        return c;
    };
}

enum class Glyph { None, Left, Right, Up, Down, Check };

// Coverage of an arrow or a tick in the unit square.
inline double GlyphCoverage(Glyph glyph, double u, double v, double px) {
    auto triangle = [&](double ax, double ay, double bx, double by, double qx, double qy) {
        auto side = [&](double x0, double y0, double x1, double y1) {
            const double len = std::hypot(x1 - x0, y1 - y0);
            return ((x1 - x0) * (v - y0) - (y1 - y0) * (u - x0)) / len;
        };
        // Inside lies on the same side of all three edges, whichever way round they run.
        const double s1 = side(ax, ay, bx, by), s2 = side(bx, by, qx, qy), s3 = side(qx, qy, ax, ay);
        return Cover(std::min(std::max({s1, s2, s3}), std::max({-s1, -s2, -s3})) / px);
    };
    switch (glyph) {
        case Glyph::Left:
            return triangle(0.7, 0.2, 0.7, 0.8, 0.25, 0.5);
        case Glyph::Right:
            return triangle(0.3, 0.8, 0.3, 0.2, 0.75, 0.5);
        case Glyph::Up:
            return triangle(0.8, 0.7, 0.2, 0.7, 0.5, 0.25);
        case Glyph::Down:
            return triangle(0.2, 0.3, 0.8, 0.3, 0.5, 0.75);
        case Glyph::Check: {
            auto bar = [&](double x0, double y0, double x1, double y1) {
                const double vx = x1 - x0, vy = y1 - y0;
                const double t = std::clamp(((u - x0) * vx + (v - y0) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
                return std::hypot(u - (x0 + t * vx), v - (y0 + t * vy)) - 0.07;
            };
            return Cover(std::min(bar(0.2, 0.55, 0.42, 0.76), bar(0.42, 0.76, 0.8, 0.26)) / px);
        }
        case Glyph::None:
            break;
    }
    return 0.0;
}

// One state of a front-end button, rounded with clear corners: frames 0 normal, 1 under the
// pointer, 2 pressed, 3 activated (a chosen radio button, also the disabled look), 4 activated
// under the pointer, 5 pressed while activated. The label or glyph shifts down a pixel while
// pressed.
inline Painter ButtonFace(int w, int h, int state, const TextMask* label, Glyph glyph) {
    const bool chosen = state >= 3, pressed = state == 2 || state == 5, lit = state == 1 || state == 4;
    Rgba top = chosen ? Opaque(236, 200, 110) : Opaque(58, 72, 116);
    Rgba bottom = chosen ? Opaque(168, 128, 52) : Opaque(30, 38, 66);
    if (lit) {
        top = Mix(top, Opaque(255, 255, 255), 0.25);
        bottom = Mix(bottom, Opaque(255, 255, 255), 0.15);
    }
    if (pressed)
        std::swap(top, bottom);
    const Rgba ink = chosen ? kInk : lit ? Opaque(255, 244, 200) : kCream;
    const Rgba rim = lit ? Opaque(255, 226, 130) : kBrass;
    const double shift = pressed ? 1.0 : 0.0;
    const double radius = std::min(6.0, std::min(w, h) / 3.0);
    const double px = 1.0 / std::min(w, h);
    return [=](double x, double y) {
        const double qx = std::clamp(x, radius, w - radius), qy = std::clamp(y, radius, h - radius);
        const double outside = std::hypot(x - qx, y - qy) - radius;
        if (outside > 0.5)
            return kClear;
        Rgba c = Mix(top, bottom, y / h);
        if (outside > -2.0)
            c = rim;
        else if (outside > -3.0)
            c = Mix(rim, kBrassDark, 0.6);
        if (label)
            c = Over(c, ink, label->At(x, y - shift));
        else
            c = Over(c, ink, GlyphCoverage(glyph, x / w, (y - shift) / h, px));
        return c;
    };
}

// One art set file being filled.
class Layout {
public:
    Layout(std::filesystem::path path, CFontManager& fonts) : m_path(std::move(path)), m_fonts(fonts) {}

    CFontManager& Fonts() { return m_fonts; }

    // A frame painted across b (the image at b's corner), shown for duration milliseconds;
    // with hit its hit rectangle covers the image.
    bool Frame(const std::string& name, const Box& b, const Painter& paint, bool hit, int samples, bool alpha,
               float duration, ArtsetFrameSpec& out) {
        auto picture = PaintPicture(
            b.w, b.h, alpha, [&](int x, int y, std::uint8_t* bgr) { return AveragePixel(paint, x, y, samples, bgr); });
        std::vector<std::uint8_t> block = WriteQKBlock(*picture);
        if (block.empty()) {
            std::fprintf(stderr, "datagen: painting %s of %s failed\n", name.c_str(), m_path.c_str());
            return false;
        }
        out = SingleImageFrame(m_writer, std::move(block), duration);
        out.images[0].x = b.x;
        out.images[0].y = b.y;
        if (hit)
            out.hit = {b.x, b.y, b.x + b.w - 1, b.y + b.h - 1};
        return true;
    }

    // An entry of one frame per painter.
    bool Add(const std::string& name, const Box& b, const std::vector<Painter>& frames, bool hit, int samples,
             bool alpha = true, float duration = 100.0f) {
        ArtsetEntrySpec entry{name, {}};
        for (const Painter& paint : frames) {
            ArtsetFrameSpec frame;
            if (!Frame(name, b, paint, hit, samples, alpha, duration, frame))
                return false;
            entry.frames.push_back(std::move(frame));
        }
        m_writer.AddEntry(std::move(entry));
        return true;
    }

    // An entry whose frames the caller has made.
    void AddFrames(const std::string& name, std::vector<ArtsetFrameSpec> frames) {
        m_writer.AddEntry({name, std::move(frames)});
    }

    // An opaque background of one frame at the set's origin.
    bool Background(const std::string& name, int w, int h, const Painter& paint) {
        return Add(name, {0, 0, w, h}, {paint}, false, 1, false, 1000.0f);
    }

    // A push or radio button with its label in the bundled font.
    bool Button(const std::string& name, const Box& b, const std::string& text, int size = 16) {
        CFont* font = LabelFont(m_fonts, size);
        if (!font) {
            std::fprintf(stderr, "datagen: no font for the label of %s in %s\n", name.c_str(), m_path.c_str());
            return false;
        }
        // A label wider than its button would lose letters at both ends.
        if (font->GetTextWidth(text.c_str()) > b.w - 10 || font->GetLineHeight() > b.h - 4) {
            std::fprintf(stderr, "datagen: the label \"%s\" does not fit %s in %s\n", text.c_str(), name.c_str(),
                         m_path.c_str());
            return false;
        }
        const TextMask label = CentredText(m_fonts, size, b.w, b.h, text);
        std::vector<Painter> states;
        for (int state = 0; state < 6; ++state)
            states.push_back(ButtonFace(b.w, b.h, state, &label, Glyph::None));
        return Add(name, b, states, true, 2);
    }

    // A button showing a glyph (arrows, scroll arrows).
    bool Arrow(const std::string& name, const Box& b, Glyph glyph) {
        std::vector<Painter> states;
        for (int state = 0; state < 6; ++state)
            states.push_back(ButtonFace(b.w, b.h, state, nullptr, glyph));
        return Add(name, b, states, true, 2);
    }

    // A button with no image over b: the whole-screen skip of the splash-like screens.
    void Invisible(const std::string& name, const Box& b) {
        ArtsetFrameSpec frame;
        frame.hit = {b.x, b.y, b.x + b.w - 1, b.y + b.h - 1};
        m_writer.AddEntry({name, {frame}});
    }

    // A blinking I-beam caret: lit, then nothing, half a second each.
    bool Caret(const std::string& name, int height) {
        const Painter beam = [height](double x, double y) {
            const int ix = static_cast<int>(x), iy = static_cast<int>(y);
            const bool serif = (iy == 0 || iy == height - 1) && ix >= 1 && ix <= 4;
            if (ix == 2 || ix == 3 || serif)
                return Opaque(250, 250, 250);
            return (ix == 1 || ix == 4) ? Rgba{24, 24, 24, 0.6} : kClear;
        };
        ArtsetFrameSpec lit;
        if (!Frame(name, {0, 0, 6, height}, beam, false, 1, true, 500.0f, lit))
            return false;
        ArtsetFrameSpec dark;
        dark.duration = 500.0f;
        AddFrames(name, {lit, dark});
        return true;
    }

    bool Write() {
        if (m_writer.WriteFile(m_path.string()))
            return true;
        std::fprintf(stderr, "datagen: cannot write %s\n", m_path.c_str());
        return false;
    }

private:
    std::filesystem::path m_path;
    CFontManager& m_fonts;
    ArtsetWriter m_writer;
};

// A selection bar across a list line: the gold of the buttons, half see-through.
inline Painter SelectionBar(int w, int h) {
    return [w, h](double x, double y) {
        const double edge = std::min(std::min(x, w - x), std::min(y, h - y));
        return edge < 1.5 ? Rgba{255, 226, 130, 0.9} : Rgba{236, 200, 104, 0.35};
    };
}

// A scroll bar's parts, each relative to the point the screen places the bar at: the up arrow
// at the top, the track below it, the down arrow under the track, and a thumb of its own.
inline bool AddScrollBar(Layout& w, int left, int top, int height, const char* up, const char* down, const char* track,
                         const char* thumb) {
    constexpr int kArrow = 22;
    const Box trackBox{left, top + kArrow + 2, kArrow, height - 2 * kArrow - 4};
    return w.Arrow(up, {left, top, kArrow, kArrow}, Glyph::Up) &&
           w.Arrow(down, {left, top + height - kArrow, kArrow, kArrow}, Glyph::Down) &&
           w.Add(track, trackBox, {[h = trackBox.h](double x, double y) {
                     Rgba c = Mix(kWell, kSlate, std::fabs(x - 11) / 11);
                     if (x < 1.5 || x > 20.5 || y < 1.5 || y > h - 1.5)
                         c = kBrassDark;
                     return c;
                 }},
                 true, 1) &&
           w.Add(thumb, {0, 0, kArrow, 26}, {[](double x, double y) {
                     const double qx = std::clamp(x, 5.0, 17.0), qy = std::clamp(y, 5.0, 21.0);
                     const double d = std::hypot(x - qx, y - qy) - 5;
                     if (d > 0.5)
                         return kClear;
                     Rgba c = Mix(kGold, kBrassDark, y / 26);
                     if (std::fabs(y - 13) < 1 || std::fabs(y - 9) < 0.6 || std::fabs(y - 17) < 0.6)
                         c = kBrassDark;
                     return d > -1.5 ? kBrassDark : c;
                 }},
                 false, 2);
}

// The load and save lists' line height: the world's list font (font 11) and 8 pixels between.
inline int ListLineHeight(CFontManager& fonts) {
    CFont* font = fonts.GetFont("Type No. 12", 16, 0xC8AF7D, true, false, false, 1, 1, 0, 2);
    return (font ? font->GetLineHeight() : 16) + 8;
}

// The art set file of a screen, its folder under data/ui made when missing.
inline bool MakeFolder(const std::filesystem::path& dataFolder, const char* folder, std::filesystem::path& out,
                       const char* file) {
    const std::filesystem::path path = dataFolder / "ui" / folder;
    if (!CreateFolder(path))
        return false;
    out = path / file;
    return true;
}

// The screens, by the files that write them; each makes its folder under data/ui.
bool WriteMainMenu(const std::filesystem::path& dataFolder, CFontManager& fonts);
bool WriteNewGameScreen(const std::filesystem::path& dataFolder, CFontManager& fonts);
bool WriteGamePlaySettings(const std::filesystem::path& dataFolder, CFontManager& fonts);
bool WriteHistoricalScreen(const std::filesystem::path& dataFolder, CFontManager& fonts);
bool WriteLoadGameScreen(const std::filesystem::path& dataFolder, CFontManager& fonts);
bool WriteSettingsScreen(const std::filesystem::path& dataFolder, CFontManager& fonts);
bool WriteSaveGameScreen(const std::filesystem::path& dataFolder, CFontManager& fonts);
bool WriteEscapeMenu(const std::filesystem::path& dataFolder, CFontManager& fonts);
bool WriteChatScreen(const std::filesystem::path& dataFolder, CFontManager& fonts);
bool WriteWinLose(const std::filesystem::path& dataFolder, CFontManager& fonts);

} // namespace datagen::frontend
