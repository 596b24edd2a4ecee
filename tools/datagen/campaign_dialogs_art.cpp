// The campaign dialogs' art sets: the recruit dialog (unit rows, their buttons and pictures, the
// general and the order buttons), the generals dialog (a background per side, a portrait button
// per general, blanks, the names, the hidden general and his plate) and the split dialog (the
// three columns and four buttons per unit type). Elements are placed at the dialog's corner, so
// every image carries its position inside the dialog. Everything is painted here from shapes.
#include "engine/image/generic_dib.h"
#include "engine/ui/art_set_writer.h"
#include "engine/ui/font.h"
#include "game/campaign/app_world.h"
#include "platform/profile/profile.h"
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

// Like the other distance helpers here, the result is negative inside the shape, zero on its edge
// and positive outside, so std::min of two distances joins the shapes and std::max keeps their
// overlap.
double DiscDistance(double x, double y, double cx, double cy, double r) {
    return std::hypot(x - cx, y - cy) - r;
}

// The distance runs to the nearest point of the segment, so the ends are round, and w is the full
// width, not half of it. Clamping t makes the round ends, and two bars that share an end point
// join without a notch. If both ends coincide, len2 is 0, t stays 0 and the bar becomes a disc of
// diameter w.
double BarDistance(double x, double y, double x0, double y0, double x1, double y1, double w) {
    const double vx = x1 - x0, vy = y1 - y0;
    const double len2 = vx * vx + vy * vy;
    const double t = len2 > 0 ? std::clamp(((x - x0) * vx + (y - y0) * vy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(x - (x0 + t * vx), y - (y0 + t * vy)) - w / 2;
}

// A picture of w x h pixels, each the alpha-weighted average of n x n samples, as a "QK" block.
std::vector<std::uint8_t> PaintBlock(int w, int h, int n, const Painter& paint) {
    // The painter sees coordinates local to the picture, with (0, 0) at its top left corner; the
    // position inside the dialog is added later by LayoutWriter::Add.
    auto picture =
        PaintPicture(w, h, true, [&](int x, int y, std::uint8_t* bgr) { return AveragePixel(paint, x, y, n, bgr); });
    return WriteQKBlock(*picture);
}

// A line of text in the demo font as a coverage mask, centred in w x h.
TextMask MakeText(CFontManager& fonts, int size, int w, int h, const std::string& text) {
    // The line height is read only when the font was found; otherwise the top is 0. With a line
    // height of 15 in a box of 34, the text starts at (34 - 15) / 2 = 9.
    CFont* font = fonts.GetFont("Type No. 12", size, 0xFFFFFF, true, false, false, 0, 0, 0, 2);
    return DrawTextMask(font, w, h, font ? (h - font->GetLineHeight()) / 2 : 0, text.c_str());
}

const Rgba kWalnut = Opaque(74, 48, 30), kWalnutDark = Opaque(44, 28, 18), kBrass = Opaque(196, 160, 84),
           kParchment = Opaque(226, 210, 170), kWell = Opaque(32, 22, 14);
const Rgba kUnionBlue = Opaque(44, 64, 140), kConfederateGrey = Opaque(128, 128, 134);

// The inner sine bends the grain by up to 3 radians, about 9 pixels, as x changes; the grain
// itself repeats every 18 pixels or so down the plank. The mix weight runs from 0.55 to 1, so the
// darkest streak is still about half kWalnut.
Rgba Wood(double x, double y) {
    const double grain = 0.5 + 0.5 * std::sin(y * 0.35 + std::sin(x * 0.05) * 3.0);
    return Mix(kWalnutDark, kWalnut, 0.55 + 0.45 * grain);
}

// Here w and h are sizes, so the right edge x + w is exclusive, while the hit rectangles made from
// it in LayoutWriter::Add are inclusive.
struct Rect {
    int x, y, w, h;
};

// A dialog's plank: walnut with a brass rim, and the panels it is given sunk into it.
Rgba Plank(double x, double y, int w, int h, Rgba tint) {
    Rgba c = Mix(Wood(x, y), tint, 0.18);
    // The box is inset by 4 and the rim reaches 3 further inside it, so the brass covers the outer
    // 7 pixels. At x = 6.5 the distance is -2.5 and the point is brass; at x = 8 it is -4 and
    // stays wood.
    if (BoxDistance(x, y, 4, 4, w - 4, h - 4) > -3)
        c = Mix(kBrass, Opaque(120, 92, 44), y / h);
    return c;
}

// Returns c with one panel laid over it, so calls are chained and a later panel covers an earlier
// one. The 2-pixel border is painted as a larger box first and the fill then overwrites its
// middle; swapping the two tests would hide the fill.
Rgba Panel(Rgba c, double x, double y, const Rect& r, Rgba fill) {
    if (BoxDistance(x, y, r.x - 2, r.y - 2, r.x + r.w + 2, r.y + r.h + 2) < 0)
        c = Opaque(100, 76, 36);
    if (BoxDistance(x, y, r.x, r.y, r.x + r.w, r.y + r.h) < 0)
        c = fill;
    return c;
}

// Icons of the buttons, coverage in the unit square.
enum class Icon { None, Plus, Minus, Max, Check, Cross, Broom, Star, TakeNone, TakeAll };

// The shapes are measured in the unit square, and px is the size of one pixel there. Dividing a
// distance by px turns it into pixels before Cover makes coverage of it, so edges stay equally
// sharp at different button sizes.
double IconCoverage(Icon icon, double u, double v, double px) {
    switch (icon) {
        case Icon::Plus:
            return Cover(std::min(BoxDistance(u, v, 0.2, 0.42, 0.8, 0.58), BoxDistance(u, v, 0.42, 0.2, 0.58, 0.8)) /
                         px);
        case Icon::Minus:
            return Cover(BoxDistance(u, v, 0.2, 0.42, 0.8, 0.58) / px);
        // Each chevron is two bars meeting at its peak, at v = 0.25 and v = 0.55; v grows
        // downward, so the peaks point up.
        case Icon::Max: // two chevrons up
            return Cover(
                std::min({BarDistance(u, v, 0.2, 0.5, 0.5, 0.25, 0.12), BarDistance(u, v, 0.5, 0.25, 0.8, 0.5, 0.12),
                          BarDistance(u, v, 0.2, 0.8, 0.5, 0.55, 0.12), BarDistance(u, v, 0.5, 0.55, 0.8, 0.8, 0.12)}) /
                px);
        case Icon::Check:
            return Cover(std::min(BarDistance(u, v, 0.2, 0.55, 0.42, 0.78, 0.14),
                                  BarDistance(u, v, 0.42, 0.78, 0.82, 0.24, 0.14)) /
                         px);
        case Icon::Cross:
            return Cover(std::min(BarDistance(u, v, 0.25, 0.25, 0.75, 0.75, 0.14),
                                  BarDistance(u, v, 0.75, 0.25, 0.25, 0.75, 0.14)) /
                         px);
        case Icon::Broom:
            return Cover(std::min(BarDistance(u, v, 0.7, 0.15, 0.4, 0.6, 0.1),
                                  std::max(BoxDistance(u, v, 0.18, 0.58, 0.6, 0.85), -(0.55 - std::fabs(u - 0.39)))) /
                         px);
        case Icon::Star: {
            // The outline is a radius that depends on the angle, swinging between 0.06 and 0.38
            // five times a turn. The added quarter turn puts a point straight up: there a is
            // -1.5708, the cosine is 1 and the radius is 0.38. The value is a radial difference,
            // not a true distance, which only affects how soft the edges are.
            const double a = std::atan2(v - 0.5, u - 0.5), r = std::hypot(u - 0.5, v - 0.5);
            const double edge = 0.22 + 0.16 * std::cos(5 * (a + 1.5708));
            return Cover((r - edge) / px);
        }
        case Icon::TakeNone: // a bar to the left: nothing taken
            return Cover(
                std::min(BoxDistance(u, v, 0.18, 0.2, 0.3, 0.8), BarDistance(u, v, 0.8, 0.5, 0.42, 0.5, 0.14)) / px);
        case Icon::TakeAll:
            return Cover(
                std::min(BoxDistance(u, v, 0.7, 0.2, 0.82, 0.8), BarDistance(u, v, 0.2, 0.5, 0.58, 0.5, 0.14)) / px);
        case Icon::None:
            break;
    }
    return 0.0;
}

// One state of a bevelled brass-on-walnut button: 0 normal, 1 hover, 2 pressed, 3 activated or
// disabled, 4 the same under the pointer, 5 pressed while activated.
Painter ButtonPainter(int w, int h, int state, Icon icon, const TextMask* label) {
    // States 3 to 5 repeat 0 to 2 in dimmed form. Each colour choice below tests dim before hover,
    // so state 4 paints exactly like state 3, while state 5 still looks pressed.
    const bool dim = state >= 3, pressed = state == 2 || state == 5, hover = state == 1 || state == 4;
    const Rgba face = dim ? Opaque(92, 88, 84) : hover ? Opaque(128, 88, 52) : Opaque(96, 64, 38);
    const Rgba light = dim ? Opaque(150, 146, 140) : Opaque(236, 204, 120);
    const Rgba dark = dim ? Opaque(60, 58, 56) : Opaque(100, 76, 36);
    const Rgba ink = dim ? Opaque(150, 146, 140) : hover ? Opaque(255, 250, 230) : Opaque(238, 224, 186);
    // A pressed button moves its icon or label one pixel right and down, and swaps the light and
    // dark edges so that the face looks sunk.
    const double bevel = 3.0, shift = pressed ? 1.0 : 0.0;
    const double px = 1.0 / std::min(w, h);
    // The painter is called after this function has returned, so it copies its colours and sizes.
    // The label is copied only as a pointer: the mask must live until the button has been painted.
    return [=](double x, double y) {
        Rgba c = face;
        // The top and left edges are tested first, so they own the top right and bottom left
        // corners too.
        if (x < bevel || y < bevel)
            c = pressed ? dark : light;
        else if (x > w - bevel || y > h - bevel)
            c = pressed ? light : dark;
        // u and v span the face inside the bevel. On a 26-pixel button the face is 20 wide, so x =
        // 13 gives u = (13 - 3) / 20 = 0.5. On a face that isn't square the icon is stretched with
        // it.
        const double u = (x - shift - bevel) / (w - 2 * bevel), v = (y - shift - bevel) / (h - 2 * bevel);
        if (u > 0 && u < 1 && v > 0 && v < 1) {
            // A label replaces the icon, so a button given both shows its icon only when label is
            // null. The mask was made for the whole button, hence pixel coordinates here instead
            // of u and v.
            if (label)
                c = Over(c, ink, label->At(x - shift, y - shift));
            else
                c = Over(c, ink, IconCoverage(icon, u, v, px));
        }
        return c;
    };
}

// A campaign unit kind drawn in the unit square for a side: a soldier with a musket (0) or a
// rifle with a bayonet (1), a rider (2), a cannon (3) or a squat mortar (4).
double UnitShape(int kind, double u, double v) {
    // The result is a distance in unit-square terms, negative inside the figure. Head, body and
    // legs serve both foot soldiers, kinds 0 and 1; the other kinds ignore them.
    const double head = DiscDistance(u, v, 0.42, 0.2, 0.07);
    const double body = BoxDistance(u, v, 0.36, 0.28, 0.48, 0.6);
    const double legs =
        std::min(BarDistance(u, v, 0.39, 0.6, 0.34, 0.88, 0.06), BarDistance(u, v, 0.45, 0.6, 0.5, 0.88, 0.06));
    switch (kind) {
        case 0:
            return std::min({head, body, legs, BarDistance(u, v, 0.52, 0.72, 0.62, 0.18, 0.035)});
        case 1:
            // The second, thinner bar starts where the rifle ends, at (0.8, 0.3), and carries on
            // in nearly the same direction as the bayonet.
            return std::min({head, body, legs, BarDistance(u, v, 0.5, 0.5, 0.8, 0.3, 0.04),
                             BarDistance(u, v, 0.8, 0.3, 0.9, 0.23, 0.015)});
        case 2: {
            // The horse's body is an ellipse with radii 0.3 and 0.12. Its normalised distance is
            // scaled back by the smaller radius: -0.12 at the centre and 0 on the edge. This is
            // exact in height but grows more slowly along the length, so the two ends of the body
            // fade more softly.
            const double horse =
                std::min({(std::hypot((u - 0.5) / 0.3, (v - 0.55) / 0.12) - 1.0) * 0.12,
                          BarDistance(u, v, 0.75, 0.5, 0.88, 0.32, 0.08), BarDistance(u, v, 0.3, 0.6, 0.26, 0.9, 0.05),
                          BarDistance(u, v, 0.4, 0.6, 0.42, 0.9, 0.05), BarDistance(u, v, 0.62, 0.6, 0.6, 0.9, 0.05),
                          BarDistance(u, v, 0.72, 0.6, 0.76, 0.9, 0.05)});
            const double rider =
                std::min(DiscDistance(u, v, 0.5, 0.2, 0.06), BoxDistance(u, v, 0.45, 0.26, 0.55, 0.46));
            return std::min(horse, rider);
        }
        case 3:
            // Taking the absolute distance to a circle and subtracting 0.03 turns the disc into a
            // ring, the wheel, from radius 0.13 to 0.19.
            return std::min({BarDistance(u, v, 0.2, 0.55, 0.85, 0.38, 0.1),
                             std::fabs(DiscDistance(u, v, 0.38, 0.68, 0.16)) - 0.03,
                             BarDistance(u, v, 0.38, 0.68, 0.1, 0.85, 0.05)});
        // Kind 4 lands here, and so would any number outside 0 to 3.
        default:
            return std::min({BarDistance(u, v, 0.4, 0.65, 0.6, 0.35, 0.2), BoxDistance(u, v, 0.22, 0.7, 0.78, 0.84)});
    }
}

Painter UnitPicture(int kind, bool isUnion, int w, int h) {
    const Rgba coat = isUnion ? kUnionBlue : kConfederateGrey;
    const Rgba sky = isUnion ? Opaque(176, 196, 220) : Opaque(214, 200, 170);
    const double px = 1.0 / std::min(w, h);
    return [=](double x, double y) {
        // The weight is either 1 or 0, so the horizon is a hard line: in a picture 72 high, the
        // ground starts below y = 57.6.
        Rgba c = Mix(sky, Opaque(120, 140, 80), y / h > 0.8 ? 1.0 : 0.0);
        if (x < 2 || y < 2 || x > w - 2 || y > h - 2)
            return kBrass;
        const double s = std::min(w, h);
        // The figure fills a square as wide as the shorter side, centred across the picture and
        // starting at its top. For 104 x 72 the square is 72 wide with 16 to spare on each side,
        // so x = 16 gives u = 0 and x = 88 gives u = 1.
        const double u = (x - (w - s) / 2) / s, v = y / s;
        // Kinds 3 and 4, the guns, have the same iron colour for both sides; only the sky behind
        // them tells the sides apart.
        c = Over(c, kind >= 3 ? Opaque(50, 46, 42) : coat, Cover(UnitShape(kind, u, v) / px));
        return c;
    };
}

// A general's portrait: a bust in the side's coat with a hat, features shifted by seed.
// The hidden general serves either side: a coat of his own. The recruit dialog's General button
// shows a general of no side.
enum class Coat { Union, Confederate, Hidden, Neutral };

Painter Portrait(Coat kind, int seed, int w, int h) {
    const bool hiddenGeneral = kind == Coat::Hidden;
    const Rgba coat = kind == Coat::Union         ? kUnionBlue
                      : kind == Coat::Confederate ? kConfederateGrey
                      : hiddenGeneral             ? Opaque(120, 60, 130)
                                                  : Opaque(110, 80, 50);
    // The neutral general has no background of his own and shares the Confederate one.
    const Rgba back = hiddenGeneral         ? Opaque(120, 170, 90)
                      : kind == Coat::Union ? Opaque(190, 200, 220)
                                            : Opaque(220, 205, 175);
    // The seed must not be negative. Its remainders by 3 and by 2 pick the beard line and the hair
    // colour, and for seeds 0 to 5 the pairs are all different, so six pool generals get six
    // different faces.
    const double beard = 0.05 + 0.03 * (seed % 3);
    const Rgba hair = seed % 2 ? Opaque(90, 60, 30) : Opaque(200, 200, 196);
    return [=](double x, double y) {
        const double u = x / w, v = y / h;
        Rgba c = Mix(back, Opaque(250, 240, 220), 1.0 - v);
        const double px = 1.0 / h;
        // From here on each stroke covers the ones before it, so the order is coat, face, beard,
        // hat and frame. The ellipse is centred on the bottom edge, leaving its upper half as
        // shoulders. Its normalised distance changes by about 1 / 0.36 = 2.8 px for each pixel of
        // height, so dividing by px * 4 rather than px keeps the edge from turning jagged.
        c = Over(c, coat, Cover((std::hypot((u - 0.5) / 0.42, (v - 1.0) / 0.36) - 1.0) / (px * 4)));
        c = Over(c, Opaque(220, 180, 150), Cover((std::hypot((u - 0.5) / 0.16, (v - 0.42) / 0.2) - 1.0) / (px * 4)));
        // std::max cuts the disc with a horizontal line, keeping what lies below v = 0.52 + beard.
        // With beard 0.05 hair shows from 0.57 to 0.67, with 0.11 only from 0.63, so a larger
        // value gives a narrower beard.
        c = Over(c, hair, Cover(std::max(DiscDistance(u, v, 0.5, 0.5, 0.17), 0.52 + beard - v) / px));
        c = Over(c, Opaque(30, 24, 20), Cover(BoxDistance(u, v, 0.3, 0.2, 0.7, 0.25) / px));
        c = Over(c, Opaque(30, 24, 20), Cover(BoxDistance(u, v, 0.38, 0.08, 0.62, 0.22) / px));
        if (hiddenGeneral) // a jester's bell on the hat
            c = Over(c, Opaque(240, 200, 40), Cover(DiscDistance(u, v, 0.62, 0.08, 0.05) / px));
        // The frame is drawn last so that it also covers the coat where it runs out of the
        // picture.
        if (u < 0.02 || v < 0.015 || u > 0.98 || v > 0.985)
            c = kBrass;
        return c;
    };
}

// Gathers the entries of one art set in memory and puts them on disk only in Write, which must be
// the last call. The adding methods paint at once and return false on failure; callers then leave
// without calling Write, so no file is written from an incomplete set.
class LayoutWriter {
public:
    // Nothing touches the disk here; the folder has to exist by the time Write is called.
    explicit LayoutWriter(const fs::path& path) : m_path(path) {}

    // An entry of frames painted at r (its hit rectangle the image's when hit).
    bool Add(const std::string& name, const Rect& r, const std::vector<Painter>& frames, bool hit, int samples) {
        ArtsetEntrySpec entry{name, {}};
        for (const Painter& paint : frames) {
            // Painting happens before Add returns, so painters may refer to the caller's local
            // variables.
            std::vector<std::uint8_t> block = PaintBlock(r.w, r.h, samples, paint);
            if (block.empty()) {
                std::fprintf(stderr, "datagen: painting %s of %s failed\n", name.c_str(), m_path.c_str());
                return false;
            }
            // A default-constructed frame supplies the duration, since these frames are states
            // chosen by the dialog rather than steps of an animation.
            ArtsetFrameSpec frame = SingleImageFrame(m_writer, std::move(block), ArtsetFrameSpec{}.duration);
            // This offset puts the image at its place in the dialog, because the element itself
            // stands at the dialog's corner.
            frame.images[0].x = r.x;
            frame.images[0].y = r.y;
            // The hit rectangle includes its last pixel, hence the - 1: {129, 24, 26, 26} becomes
            // 129, 24 to 154, 49. Without hit, the frame keeps its default rectangle.
            if (hit)
                frame.hit = {r.x, r.y, r.x + r.w - 1, r.y + r.h - 1};
            entry.frames.push_back(std::move(frame));
        }
        m_writer.AddEntry(std::move(entry));
        return true;
    }
    bool AddButton(const std::string& name, const Rect& r, Icon icon, const TextMask* label = nullptr) {
        std::vector<Painter> states;
        // The frame's index is the button state, so the order and the count of six must match the
        // numbering in ButtonPainter.
        for (int state = 0; state < 6; ++state)
            states.push_back(ButtonPainter(r.w, r.h, state, icon, label));
        return Add(name, r, states, true, 2);
    }
    // A picture of six frames, the hover ones lit, so it can stand as a button.
    bool AddPictureButton(const std::string& name, const Rect& r, const Painter& picture) {
        std::vector<Painter> states;
        for (int state = 0; state < 6; ++state) {
            const bool lit = state == 1 || state == 4;
            const bool pressed = state == 2 || state == 5;
            // Captures by value, since picture and the loop's flags are needed later, when Add
            // runs the painter.
            states.push_back([=](double x, double y) {
                // When pressed, the picture is sampled one pixel up and to the left, so it appears
                // shifted down and right. The first row and column then ask for coordinates below
                // zero, which the picture has to accept; Portrait answers them with its frame.
                Rgba c = picture(x - (pressed ? 1 : 0), y - (pressed ? 1 : 0));
                // The border uses the unshifted x and y, so it stays on the button's edge. Frames
                // 3 to 5 look the same as 0 to 2, as a picture has no dimmed form.
                if (lit && (x < 3 || y < 3 || x > r.w - 3 || y > r.h - 3))
                    c = Opaque(255, 236, 150);
                return c;
            });
        }
        return Add(name, r, states, true, 2);
    }
    bool Write() {
        if (m_writer.WriteFile(m_path.string()))
            return true;
        std::fprintf(stderr, "datagen: cannot write %s\n", m_path.c_str());
        return false;
    }

private:
    fs::path m_path;
    ArtsetWriter m_writer;
};

// ---- The recruit dialog ----

constexpr int kRecruitWidth = 600, kRecruitHeight = 430;
// A row's well is 76 high, which leaves 7 pixels between rows. The fifth starts at 12 + 4 * 83 =
// 344 and ends at 420, inside the dialog's 430.
constexpr int kRowPitch = 83;

bool WriteRecruitScreen(const fs::path& dataFolder, CFontManager& fonts) {
    const fs::path folder = dataFolder / "ui" / "recruitfromfortscreen";
    if (!CreateFolder(folder))
        return false;
    LayoutWriter w(folder / "recruitfromfortscreen.bin");
    const Rect description{336, 108, 256, 294};
    const Rect cash{464, 54, 120, 23};
    if (!w.Add("background", {0, 0, kRecruitWidth, kRecruitHeight}, {[&](double x, double y) {
                   Rgba c = Plank(x, y, kRecruitWidth, kRecruitHeight, Opaque(60, 40, 30));
                   for (int i = 0; i < 5; ++i) {
                       // The well is 2 pixels larger on each side than the unit picture placed
                       // over it below, so changing one means changing the other. The parchment
                       // strip lies under the row's three buttons, which end at 50 while it begins
                       // at 53.
                       c = Panel(c, x, y, {10, 12 + kRowPitch * i, 108, 76}, kWell);
                       c = Panel(c, x, y, {128, 53 + kRowPitch * i, 84, 24}, kParchment);
                   }
                   c = Panel(c, x, y, cash, kParchment);
                   // The gradient repeats the top and height of description as plain numbers, 108
                   // and 294, which must follow any change to that rectangle.
                   c = Panel(c, x, y, description, Mix(kParchment, Opaque(206, 186, 140), (y - 108) / 294));
                   // A coin beside the cash.
                   c = Over(c, kBrass, Cover(DiscDistance(x, y, 440, 65, 10)));
                   // A ring 2 pixels wide, from radius 6 to 8, drawn over the brass disc to give
                   // the coin its rim.
                   c = Over(c, Opaque(120, 92, 44), Cover(std::fabs(DiscDistance(x, y, 440, 65, 7)) - 1));
                   return c;
               }},
               false, 1))
        return false;
    // These four tables run in parallel and in the order of UnitShape's kinds, 0 to 4. The words
    // for one row differ between them, so a row is matched by its index, not by its name.
    static const char* const adds[] = {"Button_Infantry1", "Button_Infantry2", "Button_Cavalry", "Button_Cannon",
                                       "Button_Gattling"};
    static const char* const minus[] = {"militia_minus", "rifleman_minus", "cavalry_minus", "cannon_minus",
                                        "mortar_minus"};
    static const char* const max[] = {"militia_max", "rifleman_max", "cavalry_max", "cannon_max", "mortar_max"};
    static const char* const kinds[] = {"militia", "rifleman", "cavalry", "cannon", "mortar"};
    for (int i = 0; i < 5; ++i) {
        const int top = 24 + kRowPitch * i;
        // The buttons are 26 wide and 28 apart, which leaves 2 pixels between neighbours; the last
        // ends at 211, within the strip that runs from 128 to 212.
        if (!w.AddButton(minus[i], {129, top, 26, 26}, Icon::Minus) ||
            !w.AddButton(adds[i], {157, top, 26, 26}, Icon::Plus) ||
            !w.AddButton(max[i], {185, top, 26, 26}, Icon::Max))
            return false;
        const Rect picture{12, 14 + kRowPitch * i, 104, 72};
        // Here side 1 is the Union, the reverse of the side loop in WriteGeneralsScreen. Both
        // pictures of a row occupy the same place.
        for (int side = 0; side < 2; ++side) {
            const std::string name = std::string(side ? "image_union_" : "image_con_") + kinds[i];
            if (!w.Add(name, picture, {UnitPicture(i, side == 1, picture.w, picture.h)}, true, 2))
                return false;
        }
    }
    // The masks must outlive the AddButton calls below, which receive pointers to them. If a mask
    // comes back empty, null is passed instead and the button shows its icon.
    const TextMask done = MakeText(fonts, 16, 92, 34, "Done");
    const TextMask clear = MakeText(fonts, 16, 92, 34, "Clear");
    if (!w.AddPictureButton("Button_General", {232, 24, 92, 92}, Portrait(Coat::Neutral, 0, 92, 92)) ||
        !w.AddButton("button_clear", {232, 330, 92, 34}, Icon::Broom, clear.coverage.empty() ? nullptr : &clear) ||
        !w.AddButton("button_done", {232, 378, 92, 34}, Icon::Check, done.coverage.empty() ? nullptr : &done))
        return false;
    return w.Write();
}

// ---- The generals dialog ----

constexpr int kGeneralsWidth = 560, kGeneralsHeight = 380;
// The slots are 140 wide and 180 apart, with a margin of 30 at either end of the 560-pixel dialog.
constexpr Rect kSlots[3] = {{30, 50, 140, 180}, {210, 50, 140, 180}, {390, 50, 140, 180}};
// The strip starts at the first slot's left edge and ends at the last one's right edge, so each
// name can be centred under its portrait.
constexpr Rect kNames{30, 238, 500, 28};
// Covers just the third name on the strip, with the same top and height.
constexpr Rect kPlate{390, 238, 140, 28};

bool WriteGeneralsScreen(const fs::path& dataFolder, CFontManager& fonts) {
    const fs::path folder = dataFolder / "ui" / "Recruit_Generals_Screen";
    if (!CreateFolder(folder))
        return false;
    LayoutWriter w(folder / "Recruit_Generals_Screen.bin");
    // Side 0 is the Union here.
    for (int side = 0; side < 2; ++side) {
        const Rgba tint = side ? kConfederateGrey : kUnionBlue;
        const TextMask title =
            MakeText(fonts, 20, kGeneralsWidth, 40, side ? "Generals of the South" : "Generals of the North");
        if (!w.Add(side ? "background_con" : "background_union", {0, 0, kGeneralsWidth, kGeneralsHeight},
                   {[=](double x, double y) {
                       Rgba c = Plank(x, y, kGeneralsWidth, kGeneralsHeight, tint);
                       if (BoxDistance(x, y, 20, 8, kGeneralsWidth - 20, 42) < 0)
                           c = Mix(tint, Opaque(20, 20, 30), (y - 8) / 60);
                       // The title's mask is 40 high and is lowered by 5 to sit within the band
                       // that runs from y = 8 to 42.
                       c = Over(c, Opaque(240, 230, 200), title.At(x, y - 5));
                       for (const Rect& r : kSlots)
                           c = Panel(c, x, y, r, kWell);
                       return Panel(c, x, y, kNames, kParchment);
                   }},
                   false, 1))
            return false;
    }

    // The pool's order: the generals file's, which these buttons must follow.
    const std::string generals = (dataFolder / "ini" / "Generals.ini").string();
    std::string unionNames, confederateNames;
    std::vector<std::string> surnames;
    for (int p = 0; p < 6; ++p) {
        const std::string section = std::to_string(p);
        // A missing name reads as ERROR, which is then drawn in the strip instead of stopping the
        // generator.
        const std::string name = platform::GetProfileString(section, "name", "ERROR", generals);
        // Keeps what follows the last space; a name without one, such as the fallback ERROR, is
        // kept whole.
        surnames.push_back(name.substr(name.find_last_of(' ') == std::string::npos ? 0 : name.find_last_of(' ') + 1));
        // The file decides the coat, but the slot depends only on the index p. A missing key reads
        // as 0 and gives a Confederate.
        const bool isUnion = platform::GetProfileInt(section, "union", 0, generals) > 0;
        // Pool 0-2 stand left to right; the Confederate slots hold 4, 5, 3.
        const int slot = p < 3 ? p : (p == 3 ? 2 : p - 4);
        // Both sides use the same three slots: 0 and 4 stand on the left, 1 and 5 in the centre, 2
        // and 3 on the right. The entry's name carries the pool number, not the slot.
        if (!w.AddPictureButton("button_general_" + std::to_string(p), kSlots[slot],
                                Portrait(isUnion ? Coat::Union : Coat::Confederate, p, kSlots[slot].w, kSlots[slot].h)))
            return false;
    }
    // Makes the three masks once, when the painter is built, rather than for each sample, and
    // hands the painter its own copies because these local ones end with the call.
    auto namesPainter = [&](const std::vector<std::string>& three) -> Painter {
        std::vector<TextMask> masks;
        for (const std::string& s : three)
            masks.push_back(MakeText(fonts, 14, kSlots[0].w, kNames.h, s));
        return [masks](double x, double y) {
            Rgba c = kParchment;
            // Each mask is one slot wide and is moved to its slot's place on the strip, by 0, 180
            // and 360 pixels.
            for (int i = 0; i < 3; ++i)
                c = Over(c, Opaque(40, 28, 16), masks[static_cast<std::size_t>(i)].At(x - (kSlots[i].x - kNames.x), y));
            return c;
        };
    };
    // The Confederate order 4, 5, 3 repeats the slot rule of the loop above; if one changes
    // without the other, names stand under the wrong portraits.
    if (!w.Add("union_names", kNames, {namesPainter({surnames[0], surnames[1], surnames[2]})}, false, 1) ||
        !w.Add("con_names", kNames, {namesPainter({surnames[4], surnames[5], surnames[3]})}, false, 1))
        return false;
    static const char* const blanks[] = {"image_blank_left", "image_blank_center", "image_blank_right"};
    for (int i = 0; i < 3; ++i) {
        const Rect r = kSlots[i];
        if (!w.Add(blanks[i], r, {[r](double x, double y) {
                       Rgba c = Opaque(54, 50, 48);
                       // These bars are measured in pixels, not in the unit square, so the
                       // distance goes to Cover without a division.
                       const double d = std::min(BarDistance(x, y, 20, 20, r.w - 20, r.h - 20, 6),
                                                 BarDistance(x, y, r.w - 20, 20, 20, r.h - 20, 6));
                       c = Over(c, Opaque(90, 84, 80), Cover(d));
                       if (x < 2 || y < 2 || x > r.w - 2 || y > r.h - 2)
                           c = Opaque(100, 76, 36);
                       return c;
                   }},
                   false, 1))
            return false;
    }
    const TextMask plate = MakeText(fonts, 14, kPlate.w, kPlate.h, "Pudding");
    const TextMask cancel = MakeText(fonts, 16, 140, 40, "Cancel");
    // The hidden general takes the right-hand slot, and his plate lies over that slot's name on
    // either side's strip.
    if (!w.AddPictureButton("button_simian", kSlots[2], Portrait(Coat::Hidden, 7, kSlots[2].w, kSlots[2].h)) ||
        !w.Add("simian_plate", kPlate, {[plate](double x, double y) {
                   Rgba c = Opaque(236, 220, 150);
                   return Over(c, Opaque(120, 30, 30), plate.At(x, y));
               }},
               false, 1) ||
        !w.AddButton("Button_cancel", {210, 300, 140, 40}, Icon::Cross, cancel.coverage.empty() ? nullptr : &cancel))
        return false;
    return w.Write();
}

// ---- The split dialog ----

constexpr int kSplitWidth = 480, kSplitHeight = 380;
// Rows as the dialog's lists space them: the font's 15-pixel lines and 36 between.
constexpr int kSplitRowTop = 66, kSplitRowPitch = 51;

bool WriteSplitScreen(const fs::path& dataFolder, CFontManager& fonts) {
    const fs::path folder = dataFolder / "ui" / "SplitUnitsScreen";
    if (!CreateFolder(folder))
        return false;
    LayoutWriter w(folder / "SplitUnitsScreen.bin");
    // The array is captured by reference in the background's painter, which is done with it when
    // Add returns.
    const TextMask heads[3] = {MakeText(fonts, 14, 80, 24, "Here"), MakeText(fonts, 14, 80, 24, "Go"),
                               MakeText(fonts, 14, 80, 24, "Stay")};
    // Each heading is 80 wide and centred over a 54-pixel column: 80 + 40 and 93 + 27 are both
    // 120. Moving a column means moving its heading by the same amount.
    const int headX[3] = {80, 224, 341};
    if (!w.Add("background", {0, 0, kSplitWidth, kSplitHeight}, {[&](double x, double y) {
                   Rgba c = Plank(x, y, kSplitWidth, kSplitHeight, Opaque(60, 40, 30));
                   c = Panel(c, x, y, {93, 62, 54, 262}, kParchment);
                   c = Panel(c, x, y, {237, 62, 54, 262}, kParchment);
                   c = Panel(c, x, y, {354, 62, 54, 262}, kParchment);
                   for (int i = 0; i < 3; ++i)
                       c = Over(c, Opaque(240, 230, 200), heads[i].At(x - headX[i], y - 32));
                   // The unit kinds down the left edge.
                   for (int t = 0; t < 5; ++t) {
                       // The fifth row starts at 66 + 4 * 51 = 270 and its picture ends at 314,
                       // above the columns' lower edge at 324.
                       const double top = kSplitRowTop + kSplitRowPitch * t;
                       if (BoxDistance(x, y, 16, top, 76, top + 44) < 0) {
                           const double u = (x - 16) / 60 * 1.0, v = (y - top) / 44;
                           // The area is 60 x 44, so u is stretched by 60 / 44 around its middle
                           // to keep the figure from widening: the unit square then spans x = 24
                           // to 68. Multiplying by 44 is the same as dividing by a pixel size of 1
                           // / 44.
                           c = Over(c, Opaque(230, 220, 190), Cover(UnitShape(t, 0.5 + (u - 0.5) * 60 / 44, v) * 44));
                       }
                   }
                   return c;
               }},
               false, 1))
        return false;
    static const char* const names[] = {"militia", "rifle", "cav", "cannon", "mortar"};
    for (int t = 0; t < 5; ++t) {
        // The 4 lowers the 30-pixel buttons a little from the top of the row's picture.
        const int top = kSplitRowTop + kSplitRowPitch * t + 4;
        const std::string base = std::string("button_") + names[t];
        // The icons show the effect on the part that is taken. Leaving fewer means taking more, so
        // leave_min has the TakeAll icon and leave_plus has Minus.
        if (!w.AddButton(base + "_take_min", {160, top, 30, 30}, Icon::TakeNone) ||
            !w.AddButton(base + "_take_plus", {198, top, 30, 30}, Icon::Plus) ||
            !w.AddButton(base + "_leave_min", {414, top, 30, 30}, Icon::TakeAll) ||
            !w.AddButton(base + "_leave_plus", {300, top, 30, 30}, Icon::Minus))
            return false;
    }
    const TextMask done = MakeText(fonts, 16, 110, 36, "Done");
    if (!w.AddButton("button_done", {185, 330, 110, 36}, Icon::Check, done.coverage.empty() ? nullptr : &done))
        return false;
    return w.Write();
}

} // namespace

// The fonts and ini/Generals.ini have to be in dataFolder before this runs, as the labels and the
// generals' names are drawn from them. One font manager serves all three dialogs. The first
// failure stops the rest, and files already written stay on disk.
bool WriteCampaignDialogsArt(const fs::path& dataFolder) {
    CFontManager fonts((dataFolder / "fonts").string().c_str());
    return WriteRecruitScreen(dataFolder, fonts) && WriteGeneralsScreen(dataFolder, fonts) &&
           WriteSplitScreen(dataFolder, fonts);
}

} // namespace datagen
