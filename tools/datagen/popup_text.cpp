// The text-entry art set every screen shares: the hover-help box behind short texts and the two
// text cursors (carets) of entry fields, one for the ordinary fields and one sized for the 12 pt
// fields of the lobby and the chat line. The carets blink: a lit frame, then an empty one.
#include "engine/image/generic_dib.h"
#include "engine/ui/art_set_writer.h"
#include "tools/datagen/datagen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace datagen {

namespace {

constexpr int kBoxWidth = 200, kBoxHeight = 30;
constexpr float kBlinkMs = 500.0f;

std::uint8_t Channel(double v) {
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
}

// A pale parchment box with a dark rounded frame and a soft shadow under its right and bottom
// edges, 4 x 4 samples a pixel.
std::vector<std::uint8_t> PaintBox() {
    const double radius = 5.0, inset = 1.0, shadow = 2.0;
    auto inside = [&](double x, double y, double grow) {
        const double l = inset - grow, t = inset - grow;
        const double r = kBoxWidth - shadow - inset + grow, b = kBoxHeight - shadow - inset + grow;
        const double cx = std::clamp(x, l + radius, r - radius), cy = std::clamp(y, t + radius, b - radius);
        const double dx = x - cx, dy = y - cy;
        return x >= l && x < r && y >= t && y < b && dx * dx + dy * dy <= radius * radius;
    };
    auto picture = PaintPicture(kBoxWidth, kBoxHeight, true, [&](int x, int y, std::uint8_t* bgr) -> std::uint8_t {
        int covered = 0, shadowed = 0;
        double r = 0, g = 0, b = 0;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                const double sx = x + (i + 0.5) / 4, sy = y + (j + 0.5) / 4;
                if (inside(sx, sy, -1.2)) {
                    const double t = sy / kBoxHeight; // a faint vertical gradient
                    r += 250 - 18 * t;
                    g += 240 - 22 * t;
                    b += 206 - 30 * t;
                } else if (inside(sx, sy, 0.0)) {
                    r += 62;
                    g += 44;
                    b += 24;
                } else {
                    shadowed += inside(sx - shadow, sy - shadow, 0.0);
                    continue;
                }
                ++covered;
            }
        if (covered > 0) {
            bgr[0] = Channel(b / covered);
            bgr[1] = Channel(g / covered);
            bgr[2] = Channel(r / covered);
            return static_cast<std::uint8_t>(covered == 16 ? 255 : covered * 16);
        }
        bgr[0] = bgr[1] = bgr[2] = 0;
        return static_cast<std::uint8_t>(shadowed * 96 / 16);
    });
    return WriteQKBlock(*picture);
}

// An I-beam caret: a two-pixel bar with serifs, white with a dark edge so it reads on light and
// dark fields alike.
std::vector<std::uint8_t> PaintCaret(int height) {
    const int width = 6;
    auto picture = PaintPicture(width, height, true, [&](int x, int y, std::uint8_t* bgr) -> std::uint8_t {
        const bool serif = y == 0 || y == height - 1;
        const bool bar = x == 2 || x == 3;
        const bool serifArm = serif && x >= 1 && x <= 4;
        if (bar || serifArm) {
            bgr[0] = bgr[1] = bgr[2] = 250;
            return 255;
        }
        const bool edge = (x == 1 || x == 4) && !serif && y > 0 && y < height - 1;
        bgr[0] = bgr[1] = bgr[2] = 24;
        return edge ? 160 : 0;
    });
    return WriteQKBlock(*picture);
}

// Two frames: the caret, then nothing, each half a second.
bool AddCaret(ArtsetWriter& w, const char* name, int height) {
    std::vector<std::uint8_t> block = PaintCaret(height);
    if (block.empty())
        return false;
    ArtsetFrameSpec lit = SingleImageFrame(w, std::move(block), kBlinkMs);
    ArtsetFrameSpec dark;
    dark.duration = kBlinkMs;
    w.AddEntry({name, {lit, dark}});
    return true;
}

} // namespace

bool WritePopupText(const fs::path& dataFolder) {
    const fs::path folder = dataFolder / "ui" / "global";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "datagen: cannot create %s\n", folder.c_str());
        return false;
    }
    ArtsetWriter w;
    std::vector<std::uint8_t> box = PaintBox();
    if (box.empty())
        return false;
    ArtsetFrameSpec boxFrame;
    ArtsetImageSpec boxImage;
    boxImage.block = w.AddBlock(std::move(box));
    boxFrame.images.push_back(boxImage);
    w.AddEntry({"PopupTextBG", {boxFrame}});
    if (!AddCaret(w, "TextCursors", 16) || !AddCaret(w, "12PtCursor", 14))
        return false;
    const fs::path path = folder / "popup_text.bin";
    if (!w.WriteFile(path.string())) {
        std::fprintf(stderr, "datagen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace datagen
