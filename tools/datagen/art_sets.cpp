// The demo art sets: the mouse cursor's shapes, the publisher's opening animation and the maker
// splash's background. Everything is drawn here as shapes and gradients in full colour, with
// 4 x 4 samples a pixel for smooth edges, the titles in the copied fonts, then put through the
// palette quantizer; cursor edges become blended runs and their drop shadows shadow runs.
#include "engine/image/generic_dib.h"
#include "engine/ui/art_set_writer.h"
#include "engine/ui/font.h"
#include "tools/datagen/datagen.h"
#include "tools/datagen/paint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace datagen {

namespace {

struct Rgb {
    int r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {static_cast<int>(a.r + (b.r - a.r) * t), static_cast<int>(a.g + (b.g - a.g) * t),
            static_cast<int>(a.b + (b.b - a.b) * t)};
}

void Store(std::uint8_t* bgr, Rgb c) {
    bgr[0] = static_cast<std::uint8_t>(std::clamp(c.b, 0, 255));
    bgr[1] = static_cast<std::uint8_t>(std::clamp(c.g, 0, 255));
    bgr[2] = static_cast<std::uint8_t>(std::clamp(c.r, 0, 255));
}

// A shape: whether a point (in pixels, pixel x covering [x, x + 1)) lies inside.
// A line of text in a font of data/fonts, centred across a w x h picture with its top at y;
// all zero when the fonts are missing.
TextMask TitleMask(const fs::path& dataFolder, const char* face, int size, int w, int h, int top, const char* text) {
    CFontManager fonts((dataFolder / "fonts").string().c_str());
    return DrawTextMask(fonts.GetFont(face, size, 0xFFFFFF, true, false, false, 0, 0, 0, 2), w, h, top, text);
}

using Shape = std::function<bool(double x, double y)>;

struct Point {
    double x, y;
};

Shape Polygon(std::vector<Point> p) {
    return [p](double x, double y) {
        bool inside = false;
        for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
            if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
                inside = !inside;
        return inside;
    };
}

Shape Disc(double cx, double cy, double r) {
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

Shape Ring(double cx, double cy, double inner, double outer) {
    return [=](double x, double y) {
        double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        return d >= inner * inner && d <= outer * outer;
    };
}

// A bar of half width w from (x0, y0) to (x1, y1), square ends.
Shape Bar(double x0, double y0, double x1, double y1, double w) {
    return [=](double x, double y) {
        double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
        double t = ((x - x0) * dx + (y - y0) * dy) / len2;
        if (t < 0 || t > 1)
            return false;
        double cross = (x - x0) * dy - (y - y0) * dx;
        return cross * cross <= w * w * len2;
    };
}

Shape Union(std::vector<Shape> parts) {
    return [parts](double x, double y) {
        for (const Shape& s : parts)
            if (s(x, y))
                return true;
        return false;
    };
}

// The shape grown by about r in every direction: the outline drawn around it.
Shape Grown(Shape s, double r) {
    return [s, r](double x, double y) {
        constexpr double kDiagonal = 0.7071;
        const double offsets[][2] = {{0, 0},
                                     {r, 0},
                                     {-r, 0},
                                     {0, r},
                                     {0, -r},
                                     {r * kDiagonal, r * kDiagonal},
                                     {-r * kDiagonal, r * kDiagonal},
                                     {r * kDiagonal, -r * kDiagonal},
                                     {-r * kDiagonal, -r * kDiagonal}};
        for (const auto& o : offsets)
            if (s(x + o[0], y + o[1]))
                return true;
        return false;
    };
}

// A cursor shape: a fill with a dark outline and a soft drop shadow below and right of it.
struct CursorShape {
    int width, height;
    int hotX, hotY; // the pixel that points
    Shape fill;
    Rgb top, bottom; // the fill's vertical gradient
    double shadowOffset;
};

constexpr Rgb kOutline{20, 20, 28};
constexpr int kShadowAlpha = 104;

std::vector<std::uint8_t> PaintCursor(const CursorShape& c) {
    Shape outline = Grown(c.fill, 1.25);
    auto picture = PaintPicture(c.width, c.height, true, [&](int x, int y, std::uint8_t* bgr) -> std::uint8_t {
        int covered = 0, shadowed = 0;
        int r = 0, g = 0, b = 0;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                double sx = x + (i + 0.5) / 4, sy = y + (j + 0.5) / 4;
                Rgb colour;
                if (c.fill(sx, sy)) {
                    colour = Mix(c.top, c.bottom, sy / c.height);
                } else if (outline(sx, sy)) {
                    colour = kOutline;
                } else {
                    if (outline(sx - c.shadowOffset, sy - c.shadowOffset))
                        ++shadowed;
                    continue;
                }
                ++covered;
                r += colour.r;
                g += colour.g;
                b += colour.b;
            }
        if (covered > 0) {
            Store(bgr, {r / covered, g / covered, b / covered});
            return static_cast<std::uint8_t>(covered == 16 ? 255 : covered * 16);
        }
        Store(bgr, {0, 0, 0});
        return static_cast<std::uint8_t>(shadowed * kShadowAlpha / 16);
    });
    return WriteQKBlock(*picture);
}

std::vector<CursorShape> CursorShapes() {
    const double pi = std::acos(-1.0);
    std::vector<CursorShape> shapes(6);
    // 0: move, a four-way arrow.
    {
        const double c = 16;
        std::vector<Shape> parts = {Bar(c - 9, c, c + 9, c, 1.6), Bar(c, c - 9, c, c + 9, 1.6)};
        for (int k = 0; k < 4; ++k) {
            double a = k * pi / 2, ca = std::cos(a), sa = std::sin(a);
            auto at = [&](double along, double across) {
                return Point{c + ca * along - sa * across, c + sa * along + ca * across};
            };
            parts.push_back(Polygon({at(13, 0), at(7.5, -5), at(7.5, 5)}));
        }
        shapes[0] = {32, 32, 16, 16, Union(parts), {250, 224, 120}, {200, 150, 40}, 2};
    }
    // 1: attack, a small crosshair (15 x 15, an odd size).
    shapes[1] = {15,
                 15,
                 7,
                 7,
                 Union({Ring(7.5, 7.5, 3.6, 5.0), Bar(7.5, 0.9, 7.5, 4.2, 0.7), Bar(7.5, 10.8, 7.5, 14.1, 0.7),
                        Bar(0.9, 7.5, 4.2, 7.5, 0.7), Bar(10.8, 7.5, 14.1, 7.5, 0.7)}),
                 {255, 96, 80},
                 {196, 24, 24},
                 1};
    // 2: wait, an hourglass.
    shapes[2] = {22,
                 30,
                 10,
                 14,
                 Union({Polygon({{3, 3}, {18, 3}, {11.2, 14}, {18, 25}, {3, 25}, {9.8, 14}}), Bar(2, 2.5, 19, 2.5, 1.2),
                        Bar(2, 25.5, 19, 25.5, 1.2)}),
                 {240, 220, 170},
                 {170, 120, 60},
                 2};
    // 3: the pointer, an arrow with its tip at the top left.
    shapes[3] = {20,
                 28,
                 2,
                 2,
                 Polygon({{2, 2}, {2, 21.5}, {6.8, 17}, {10.2, 24.8}, {13.2, 23.6}, {9.8, 15.9}, {16.2, 15.9}}),
                 {255, 255, 255},
                 {208, 212, 224},
                 2};
    // 4: no way, a barred circle.
    shapes[4] = {28,
                 28,
                 13,
                 13,
                 Union({Ring(13.5, 13.5, 7.8, 10.8), Bar(7.6, 7.6, 19.4, 19.4, 1.6)}),
                 {255, 80, 64},
                 {176, 16, 16},
                 2};
    // 5: march to, a marker whose tip points at the spot.
    shapes[5] = {24,
                 30,
                 12,
                 26,
                 Union({Polygon({{4, 4}, {20, 4}, {12.5, 26.5}, {11.5, 26.5}}), Disc(12, 9, 6)}),
                 {120, 168, 255},
                 {32, 64, 176},
                 2};
    return shapes;
}

bool WriteCursor(const fs::path& path) {
    ArtsetWriter w;
    ArtsetEntrySpec entry{"mousecursor", {}};
    for (const CursorShape& shape : CursorShapes()) {
        std::vector<std::uint8_t> block = PaintCursor(shape);
        if (block.empty())
            return false;
        ArtsetFrameSpec frame;
        ArtsetImageSpec image;
        image.block = w.AddBlock(std::move(block));
        // The hot spot is the image's offset: the pointing pixel lands on the mouse position.
        image.x = -shape.hotX;
        image.y = -shape.hotY;
        frame.images.push_back(image);
        entry.frames.push_back(frame);
    }
    w.AddEntry(std::move(entry));
    return w.WriteFile(path.string());
}

// The full-screen skip button: the whole 640 x 480 screen, no image.
ArtsetEntrySpec NillButton() {
    ArtsetFrameSpec frame;
    frame.hit = {0, 0, 639, 479};
    return {"NillButton", {frame}};
}

// An opaque picture, 2 x 2 samples a pixel.
std::vector<std::uint8_t> PaintScene(int w, int h, const std::function<Rgb(double x, double y)>& paint) {
    auto picture = PaintPicture(w, h, false, [&](int x, int y, std::uint8_t* bgr) -> std::uint8_t {
        int r = 0, g = 0, b = 0;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                Rgb c = paint(x + (i + 0.5) / 2, y + (j + 0.5) / 2);
                r += c.r;
                g += c.g;
                b += c.b;
            }
        Store(bgr, {r / 4, g / 4, b / 4});
        return 255;
    });
    return WriteQKBlock(*picture);
}

// The publisher's opening: a compass star rising out of a dark sky, turning as it grows, a ring
// closing around it and a rule widening beneath.
constexpr int kOpeningFrames = 10;
constexpr int kOpeningWidth = 320;
constexpr int kOpeningHeight = 240;

Rgb OpeningPixel(double x, double y, double t) {
    const double pi = std::acos(-1.0);
    const double cx = 160, cy = 104 + 40 * (1 - t);
    const double dx = x - cx, dy = y - cy, d = std::sqrt(dx * dx + dy * dy);
    Rgb sky = Mix({6, 8, 30}, {44, 40, 92}, y / kOpeningHeight);
    sky = Mix(sky, {120, 96, 150}, t * std::max(0.0, 1 - d / 150) * 0.8);
    // The star: eight points, long ones on the axes.
    const double radius = 16 + 52 * t;
    const double turn = (1 - t) * pi / 4;
    double a = std::atan2(dy, dx) - turn;
    double sector = std::fmod(a + 2 * pi * 4, pi / 4) / (pi / 4); // 0..1 within a point pair
    int index = static_cast<int>(std::floor((a + 2 * pi * 4) / (pi / 4))) % 2;
    double reach = index == 0 ? radius : radius * 0.55;
    double edge = reach * (1 - std::abs(sector - 0.5) * 1.6) + radius * 0.12;
    if (d <= edge) {
        double shade = 0.5 + 0.5 * std::cos(2 * pi * sector); // lit and shaded halves of each point
        return Mix({176, 120, 32}, {255, 232, 150}, shade);
    }
    if (t > 0.45) {
        double closing = (t - 0.45) / 0.55;
        double ring = radius + 10;
        double angle = std::fmod(std::atan2(dy, dx) + 2 * pi + pi / 2, 2 * pi);
        if (std::abs(d - ring) < 2.2 && angle <= closing * 2 * pi)
            return {232, 200, 120};
    }
    double rule = 110 * t;
    if (y >= 200 && y < 204 && std::abs(x - 160) < rule)
        return Mix({232, 200, 120}, {90, 70, 40}, std::abs(x - 160) / std::max(rule, 1.0));
    return sky;
}

bool WriteOpening(const fs::path& path) {
    // The publisher's name fades in under the emblem.
    const TextMask title = TitleMask(path.parent_path().parent_path().parent_path(), "Type No. 12", 26, kOpeningWidth,
                                     kOpeningHeight, 206, "BREVOLT");
    ArtsetWriter w;
    ArtsetEntrySpec opening{"Opening", {}};
    for (int k = 0; k < kOpeningFrames; ++k) {
        const double t = static_cast<double>(k) / (kOpeningFrames - 1);
        std::vector<std::uint8_t> block = PaintScene(kOpeningWidth, kOpeningHeight, [&](double x, double y) {
            return Mix(OpeningPixel(x, y, t), {246, 222, 150}, title.At(x, y) * t);
        });
        if (block.empty())
            return false;
        // The finished emblem stays a little longer.
        opening.frames.push_back(SingleImageFrame(w, std::move(block), k == kOpeningFrames - 1 ? 600.0f : 280.0f));
    }
    w.AddEntry(std::move(opening));
    w.AddEntry(NillButton());
    return w.WriteFile(path.string());
}

// The maker splash: a lamp-lit parchment with a double border and crossed sabres over a laurel
// ring in the middle; the title is printed below the rule.
Rgb BackgroundPixel(double x, double y) {
    const double cx = 320, cy = 220;
    const double dx = x - cx, dy = y - cy;
    const double d = std::sqrt(dx * dx + dy * dy);
    Rgb paper = Mix({236, 220, 180}, {150, 112, 70}, d / 420);
    // Fibres across the paper.
    if (static_cast<int>(y * 0.7 + std::sin(x * 0.05) * 3) % 9 == 0)
        paper = Mix(paper, {120, 90, 60}, 0.12);
    auto inFrame = [&](double inset, double width) {
        double ex = std::min(x - inset, 640 - inset - x), ey = std::min(y - inset, 480 - inset - y);
        double e = std::min(ex, ey);
        return e >= 0 && e < width;
    };
    if (inFrame(14, 5) || inFrame(24, 2))
        return {92, 52, 28};
    static const Shape sabres = Union({Bar(230, 130, 410, 310, 4), Bar(410, 130, 230, 310, 4)});
    static const Shape hilts = Union({Bar(236, 322, 256, 302, 5), Bar(384, 302, 404, 322, 5), Disc(226, 326, 7),
                                      Disc(414, 326, 7), Bar(220, 302, 270, 302, 2.5), Bar(370, 302, 420, 302, 2.5)});
    if (hilts(x - 0, y - 0))
        return Mix({200, 160, 60}, {120, 80, 20}, (y - 296) / 36);
    if (sabres(x, y))
        return Mix({236, 240, 248}, {120, 130, 150}, std::abs(dx) / 90);
    if (std::abs(d - 118) < 9) {
        // Laurel: leaves along the ring, light and dark in turn.
        const double pi = std::acos(-1.0);
        double a = std::atan2(dy, dx);
        int leaf = static_cast<int>(std::floor((a + pi) / (pi / 18)));
        return leaf % 2 ? Rgb{70, 110, 50} : Rgb{112, 150, 72};
    }
    if (y > 400 && y < 404 && std::abs(dx) < 200)
        return {92, 52, 28};
    return paper;
}

bool WriteSplashBackground(const fs::path& path) {
    const TextMask title =
        TitleMask(path.parent_path().parent_path().parent_path(), "Type No. 12", 34, 640, 480, 410, "BREVOLT");
    ArtsetWriter w;
    std::vector<std::uint8_t> block = PaintScene(640, 480, [&](double x, double y) {
        return Mix(BackgroundPixel(x, y), {92, 52, 28}, title.At(x, y));
    });
    if (block.empty())
        return false;
    w.AddEntry({"Background", {SingleImageFrame(w, std::move(block), 1000.0f)}});
    w.AddEntry(NillButton());
    return w.WriteFile(path.string());
}

} // namespace

bool WriteArtSets(const fs::path& dataFolder) {
    struct File {
        const char* path;
        bool (*write)(const fs::path&);
    } files[] = {
        {"ui/global/mousecursor.bin", WriteCursor},
        {"ui/splashscreen/open.bin", WriteOpening},
        {"ui/splashscreen/splashscreen.bin", WriteSplashBackground},
    };
    for (const File& f : files) {
        const fs::path path = dataFolder / f.path;
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec || !f.write(path)) {
            std::fprintf(stderr, "datagen: writing %s failed\n", path.c_str());
            return false;
        }
    }
    return true;
}

} // namespace datagen
