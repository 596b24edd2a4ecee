// The splash screen's picture: a dusk sky over rolling hills, a field split in Union blue and
// Confederate grey, and the title in a block font of our own. Everything is painted with
// integer arithmetic so that every machine writes the same bytes.
#include "engine/image/generic_dib.h"
#include "engine/image/qk_dib.h"
#include "game/frontend/splash_screen_logic.h"
#include "tools/datagen/datagen.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace datagen {

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Rgb {
    int r, g, b;
};

// Colours sit on 5-bit steps, so the picture keeps few enough colours for the quantizer to
// keep every one of them.
constexpr Rgb Snap(Rgb c) {
    return {c.r & 0xF8, c.g & 0xF8, c.b & 0xF8};
}

constexpr Rgb kSkyTop{16, 16, 56};
constexpr Rgb kSkyMiddle{112, 56, 112};
constexpr Rgb kSkyHorizon{248, 152, 72};
constexpr int kHorizon = 300;
constexpr int kSkyMiddleRow = 170;
constexpr Rgb kStar{232, 232, 248};
constexpr Rgb kSun{255, 216, 120};
constexpr Rgb kFarHills{80, 48, 96};
constexpr Rgb kNearHills{32, 64, 48};
constexpr Rgb kUnionBlue{40, 64, 160};
constexpr Rgb kUnionFurrow{32, 56, 136};
constexpr Rgb kConfederateGrey{136, 136, 136};
constexpr Rgb kConfederateFurrow{112, 112, 112};
constexpr Rgb kFieldEdge{24, 24, 32};
constexpr Rgb kTitle{240, 224, 176};
constexpr Rgb kTitleShadow{24, 16, 40};
constexpr int kFieldTop = 392;

Rgb Mix(Rgb a, Rgb b, int t, int range) {
    return {a.r + (b.r - a.r) * t / range, a.g + (b.g - a.g) * t / range, a.b + (b.b - a.b) * t / range};
}

Rgb SkyAt(int y) {
    if (y < kSkyMiddleRow)
        return Snap(Mix(kSkyTop, kSkyMiddle, y, kSkyMiddleRow));
    return Snap(Mix(kSkyMiddle, kSkyHorizon, y - kSkyMiddleRow, kHorizon - kSkyMiddleRow));
}

// Rolling hills: the highest of a row of domes (centre, half width, height above the base).
struct Dome {
    int centre, halfWidth, height;
};

int HillTop(int x, int base, const Dome* domes, std::size_t count) {
    int top = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Dome& d = domes[i];
        int dx = x - d.centre;
        if (dx <= -d.halfWidth || dx >= d.halfWidth)
            continue;
        int w2 = d.halfWidth * d.halfWidth;
        top = std::max(top, d.height * (w2 - dx * dx) / w2);
    }
    return base - top;
}

constexpr Dome kFarDomes[] = {{-40, 200, 40}, {150, 170, 30}, {330, 190, 46}, {560, 180, 34}, {720, 200, 44}};
constexpr Dome kNearDomes[] = {{60, 230, 58}, {300, 210, 40}, {470, 240, 66}, {690, 200, 50}};

// The block font: 5 x 7 cells a letter, '#' drawn.
struct Glyph {
    char letter;
    const char* rows[7];
};

constexpr Glyph kGlyphs[] = {
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
};

constexpr const char kTitleText[] = "BREVOLT";
constexpr int kCell = 12;
constexpr int kGlyphAdvance = 6 * kCell; // five cells and one of space
constexpr int kTitleLetters = sizeof kTitleText - 1;
constexpr int kTitleWidth = kTitleLetters * kGlyphAdvance - kCell;
constexpr int kTitleLeft = (kWidth - kTitleWidth) / 2;
constexpr int kTitleTop = 70;
constexpr int kShadowOffset = 5;

const Glyph* GlyphOf(char letter) {
    for (const Glyph& g : kGlyphs)
        if (g.letter == letter)
            return &g;
    return nullptr;
}

// Whether the title covers a pixel when it is drawn with its top-left corner at (left, top).
bool TitleCovers(int x, int y, int left, int top) {
    int tx = x - left, ty = y - top;
    if (tx < 0 || ty < 0 || tx >= kTitleWidth || ty >= 7 * kCell)
        return false;
    int letter = tx / kGlyphAdvance, column = tx % kGlyphAdvance / kCell;
    if (column >= 5)
        return false;
    const Glyph* g = GlyphOf(kTitleText[letter]);
    return g && g->rows[ty / kCell][column] == '#';
}

// A fixed scatter of stars in the upper sky, away from the title.
struct Star {
    int x, y;
};

std::array<Star, 70> MakeStars() {
    std::array<Star, 70> stars{};
    std::uint32_t seed = 0x5EED1861u;
    for (Star& s : stars) {
        do {
            seed = seed * 1664525u + 1013904223u;
            s.x = static_cast<int>((seed >> 8) % (kWidth - 2));
            seed = seed * 1664525u + 1013904223u;
            s.y = static_cast<int>((seed >> 8) % 150);
        } while (s.y > kTitleTop - 12 && s.y < kTitleTop + 7 * kCell + 16);
    }
    return stars;
}

Rgb PaintSplash(int x, int y, const std::array<Star, 70>& stars) {
    if (y >= kFieldTop + 3) {
        if (x >= kWidth / 2 - 2 && x < kWidth / 2 + 2)
            return kFieldEdge;
        // Furrows run across both halves in bands that widen towards the viewer.
        int band = 0;
        while ((band + 1) * (band + 1) <= 3 * (y - kFieldTop))
            ++band;
        const bool furrow = band % 2 == 1;
        if (x < kWidth / 2)
            return furrow ? kUnionFurrow : kUnionBlue;
        return furrow ? kConfederateFurrow : kConfederateGrey;
    }
    if (y >= kFieldTop)
        return kFieldEdge;
    if (y >= HillTop(x, 360, kNearDomes, std::size(kNearDomes)))
        return kNearHills;
    if (y >= HillTop(x, kHorizon, kFarDomes, std::size(kFarDomes)) || y >= kHorizon)
        return kFarHills;
    if (TitleCovers(x, y, kTitleLeft, kTitleTop))
        return kTitle;
    if (TitleCovers(x, y, kTitleLeft + kShadowOffset, kTitleTop + kShadowOffset))
        return kTitleShadow;
    // The sun sets behind the far hills.
    int sx = x - 440, sy = y - (kHorizon - 38);
    if (sx * sx + sy * sy < 40 * 40)
        return Snap(kSun);
    for (const Star& s : stars)
        if ((x == s.x || x == s.x + 1) && (y == s.y || y == s.y + 1))
            return kStar;
    return SkyAt(y);
}

} // namespace

bool WriteSplashPicture(const fs::path& dataFolder) {
    const std::array<Star, 70> stars = MakeStars();
    auto painted = PaintPicture(kWidth, kHeight, false, [&stars](int x, int y, std::uint8_t* bgr) {
        Rgb c = PaintSplash(x, y, stars);
        bgr[0] = static_cast<std::uint8_t>(c.b);
        bgr[1] = static_cast<std::uint8_t>(c.g);
        bgr[2] = static_cast<std::uint8_t>(c.r);
        return std::uint8_t{255};
    });
    if (!(painted->flags & kDibHasPixels)) {
        std::fprintf(stderr, "datagen: no pixels for the splash picture\n");
        return false;
    }
    QKDib source(painted.release());
    QKDib sprite = QKDib::CreatePalettized();
    const ImageRect whole{0, 0, kWidth - 1, kHeight - 1};
    if (!sprite || !source->BltTo(sprite, whole, whole)) {
        std::fprintf(stderr, "datagen: the splash picture could not be quantized\n");
        return false;
    }
    // The layer names it from the program's folder; the generator writes into the data folder.
    constexpr std::string_view kData = "data/";
    constexpr std::string_view kPicture = CULVXSplashScreenLogic::kPicturePath;
    static_assert(kPicture.starts_with(kData));
    const fs::path path = dataFolder / kPicture.substr(kData.size());
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec || !sprite->SaveToFile(path.c_str())) {
        std::fprintf(stderr, "datagen: writing %s failed\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace datagen
