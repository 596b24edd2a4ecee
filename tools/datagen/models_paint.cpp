// The demo models' textures, painted from value noise and a few shapes, so that every build
// writes the same pixels.
#include "tools/datagen/models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace datagen::models {

namespace {

// Mixes two lattice coordinates and a seed into one byte, 0..255. The arithmetic is unsigned, so
// overflow wraps by definition and equal inputs give equal results. Layers need different seeds to
// look unrelated, because the same seed repeats the same pattern.
std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x27D4EB2Fu;
    return (h ^ (h >> 13)) & 0xFF;
}

// Smooth value noise in 0..255 over cells of the given size, wrapping at the texture size so
// that tiled textures have no seams.
int Noise(int x, int y, int cell, int size, std::uint32_t seed) {
    // A texture smaller than one cell still gets one cell, whose four corners then coincide, so
    // the noise is flat. The wrap is exact when size is a multiple of cell.
    const int cells = std::max(1, size / cell);
    // x and y must not be negative. With cell 16 and size 128, x = 127 gives cx = 7 and fx = 15;
    // its right-hand corner is column 8 % 8 = 0, the very one that x = 0 starts from.
    const int cx = x / cell, cy = y / cell, fx = x % cell, fy = y % cell;
    const auto at = [&](int i, int j) {
        return int(Hash(std::uint32_t((cx + i) % cells), std::uint32_t((cy + j) % cells), seed));
    };
    // Multiplying before dividing keeps the blend in integers: corners 100 and 200 with fx = 1 and
    // cell = 4 give 125. With cell 1 both fractions are 0, so the result is the bare hash of the
    // texel.
    const int top = at(0, 0) + (at(1, 0) - at(0, 0)) * fx / cell;
    const int bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * fx / cell;
    return top + (bottom - top) * fy / cell;
}

// The channels are plain ints so that painters can add light and shade beyond 0..255 and leave the
// limiting to Make. A list of three values leaves the alpha at 255, opaque.
struct Rgba {
    int r, g, b, a = 255;
};

// Calls paint once per texel, row by row from y = 0, and stores the colour in the order blue,
// green, red, alpha.
template <typename Paint>
ModelTexture Make(const char* name, std::uint32_t size, Paint paint) {
    ModelTexture t;
    t.name = name;
    t.width = t.height = size;
    t.bgra.resize(std::size_t(size) * size * 4);
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            const Rgba c = paint(int(x), int(y));
            std::uint8_t* p = &t.bgra[(std::size_t(y) * size + x) * 4];
            // The clamp has to come before the cast, which would otherwise wrap a bright 260 round
            // to 4.
            p[0] = std::uint8_t(std::clamp(c.b, 0, 255));
            p[1] = std::uint8_t(std::clamp(c.g, 0, 255));
            p[2] = std::uint8_t(std::clamp(c.r, 0, 255));
            p[3] = std::uint8_t(std::clamp(c.a, 0, 255));
        }
    return t;
}

} // namespace

ModelTexture PaintGrass(std::uint32_t size) {
    const int s = int(size);
    ModelTexture t = Make("grass", size, [s](int x, int y) {
        // The weights 1/2, 1/3 and 1/6 add up to one, so n stays within 0..254 while the coarse
        // layer dominates.
        const int n = Noise(x, y, 16, s, 1) / 2 + Noise(x, y, 4, s, 2) / 3 + Noise(x, y, 1, s, 3) / 6;
        // Testing three hash bits lights about one spot in eight; dividing y by 3 makes each spot
        // a streak one texel wide and three high.
        const int blade = (Hash(std::uint32_t(x), std::uint32_t(y / 3), 4) & 7) == 0 ? 24 : 0;
        return Rgba{46 + n / 5, 92 + n / 3 + blade, 32 + n / 8};
    });
    return t;
}

ModelTexture PaintDirt(std::uint32_t size) {
    const int s = int(size);
    return Make("dirt", size, [s](int x, int y) {
        const int n = Noise(x, y, 16, s, 10) / 2 + Noise(x, y, 2, s, 11) / 2;
        // Only 249..255 pass, about 7 in 256 of the 2 x 2 blocks.
        const int pebble = Hash(std::uint32_t(x / 2), std::uint32_t(y / 2), 12) > 248 ? 40 : 0;
        // Two darker rows at the start of each quarter of the height; at size 128 these are rows
        // 0, 1, 32, 33 and so on. The size must be at least 4, or the modulus divides by zero.
        const int rut = (y % (s / 4)) < 2 ? -18 : 0;
        return Rgba{110 + n / 4 + pebble + rut, 82 + n / 5 + pebble + rut, 52 + n / 6 + pebble + rut};
    });
}

ModelTexture PaintRock(std::uint32_t size) {
    const int s = int(size);
    return Make("rock", size, [s](int x, int y) {
        const int n = Noise(x, y, 32, s, 20) / 2 + Noise(x, y, 8, s, 21) / 3 + Noise(x, y, 1, s, 22) / 6;
        // The noise shifts the phase of the sine by up to about 7.6 radians, which bends the level
        // bands into uneven layers.
        const int strata = int(12.0 * std::sin(double(y) * 0.3 + double(Noise(x, y, 16, s, 23)) * 0.03));
        // Noise between 124 and 132 marks a narrow band along a contour of the smooth field, so
        // the dark texels join into thin winding lines.
        const int crack = std::abs(Noise(x, y, 16, s, 24) - 128) < 5 ? -45 : 0;
        const int v = 84 + n / 2 + strata + crack;
        return Rgba{v + 6, v, v - 8};
    });
}

ModelTexture PaintWall(std::uint32_t size) {
    const int s = int(size);
    return Make("wall", size, [s](int x, int y) {
        // Fieldstone blocks in courses, mortar between them.
        const int rowH = s / 8, blockW = s / 4, row = y / rowH;
        // Odd courses shift by half a block. At size 128 a block is 32 wide and 16 high, so the
        // upright joints of odd courses start at x = 16, 48 and so on.
        const int bx = (x + (row % 2) * blockW / 2) % blockW;
        const int n = Noise(x, y, 4, s, 30 + std::uint32_t(row));
        if (y % rowH < 2 || bx < 2)
            return Rgba{150 + n / 10, 146 + n / 10, 136 + n / 10};
        // Hashing the block's column and course gives one tone, 0..42, to the whole stone; the
        // column uses the same shift as bx, so that the tone changes at the joint.
        const int tone = int(Hash(std::uint32_t((x + (row % 2) * blockW / 2) / blockW), std::uint32_t(row), 31)) / 6;
        return Rgba{104 + tone + n / 5, 100 + tone + n / 5, 92 + tone + n / 6};
    });
}

ModelTexture PaintWood(std::uint32_t size) {
    const int s = int(size);
    return Make("wood", size, [s](int x, int y) {
        const int plank = y / (s / 4);
        // Scaling y by 6 moves the noise more than a whole cell per row, while along x it blends
        // over four texels, so the grain runs lengthwise. The seed differs from plank to plank.
        const int grain = Noise(x, y * 6, 4, s * 6, 40 + std::uint32_t(plank));
        const bool seam = y % (s / 4) == 0;
        const int base = seam ? 40 : 104 + grain / 3;
        return Rgba{base + 22, base - 8, base / 2 - 16};
    });
}

ModelTexture PaintWater(std::uint32_t size) {
    const int s = int(size);
    return Make("water", size, [s](int x, int y) {
        const int n = Noise(x, y, 8, s, 50);
        // Four whole waves fit the height, so the sine meets itself at the top and bottom edges;
        // the noise bends the crests.
        const int ripple = int(18.0 * std::sin(double(y) * 6.2831853 * 4.0 / double(s) + double(n) * 0.04));
        return Rgba{28 + ripple / 2, 72 + n / 6 + ripple, 112 + n / 4 + ripple};
    });
}

ModelTexture PaintSky(std::uint32_t size) {
    const int s = int(size);
    return Make("sky", size, [s](int x, int y) {
        // v runs from the horizon (0) to the zenith (1); clouds thin out upwards.
        const double up = double(y) / double(s);
        // 115 is the span from the threshold 140 to 255, so the densest cloud adds 200 at the
        // horizon and 100 halfway up. Noise of 140 or less leaves clear sky.
        const int cloud = std::max(0, Noise(x, y, 16, s, 60) - 140) * int(200.0 * (1.0 - up)) / 115;
        const int r = int(150.0 - 90.0 * up), g = int(180.0 - 70.0 * up), b = int(220.0 - 20.0 * up);
        return Rgba{r + cloud, g + cloud, b + cloud / 2};
    });
}

ModelTexture PaintThatch(std::uint32_t size) {
    const int s = int(size);
    return Make("thatch", size, [s](int x, int y) {
        // Stepping x by 8 lands on a fresh lattice column for each texel, with no blending
        // sideways, while y blends over four rows: the result is upright straws.
        const int straw = Noise(x * 8, y, 4, s * 8, 70);
        const int course = (y % (s / 8)) < 2 ? -40 : 0;
        return Rgba{150 + straw / 4 + course, 120 + straw / 5 + course, 60 + straw / 8 + course};
    });
}

ModelTexture PaintWindow(std::uint32_t size) {
    const int s = int(size);
    ModelTexture t = Make("window", size, [s](int x, int y) {
        // Four panes of greenish glass in a wooden frame; the glass lets most light through.
        const int bar = s / 16;
        // At size 64 the bar is 4: the outer frame is 4 texels wide and the middle bars cover
        // 30..34.
        const bool frame = x < bar || y < bar || x >= s - bar || y >= s - bar || std::abs(x - s / 2) < bar / 2 + 1 ||
                           std::abs(y - s / 2) < bar / 2 + 1;
        if (frame)
            return Rgba{92, 64, 40, 255};
        const int streak = (x + y) % (s / 2) < s / 16 ? 40 : 0;
        return Rgba{150 + streak, 180 + streak, 170 + streak, 90 + streak};
    });
    // The glass has an alpha of 90, or 130 in the streaks, so the texture has to be marked for
    // blending.
    t.alphaBlend = true;
    return t;
}

ModelTexture PaintVine(std::uint32_t size) {
    const int s = int(size);
    ModelTexture t = Make("vine", size, [s](int x, int y) {
        // Leaves on a clear ground; seen from both sides.
        const int n = Noise(x, y, 8, s, 80);
        if (n < 120)
            return Rgba{0, 0, 0, 0};
        const int vein = Noise(x, y, 2, s, 81) / 8;
        return Rgba{40 + vein, 100 + n / 4, 30 + vein, 255};
    });
    t.twoSided = true;
    return t;
}

ModelTexture PaintFire(std::uint32_t size, int frame) {
    const int s = int(size);
    char name[32];
    std::snprintf(name, sizeof name, "hearth%d", frame);
    return Make(name, size, [s, frame](int x, int y) {
        // A glowing hearth whose flames shift from frame to frame.
        const double dx = double(x - s / 2) / double(s), dy = double(s - y) / double(s);
        // Each frame moves the noise by a quarter of the height. At size 32 that is 8 rows, two
        // whole cells, and a fifth frame would equal the first, so the loop closes.
        const int n = Noise(x, y + frame * s / 4, 4, s, 90);
        // dy falls from 1 in row 0 to nearly 0 in the last row, so the fire is hottest at the
        // bottom centre.
        const double flame = std::max(0.0, 1.0 - 3.0 * std::fabs(dx) - dy + double(n) / 400.0);
        // The rising powers make weak flame red and strong flame yellow: 0.5 gives 157, 57, 15 and
        // 1.0 gives 255, 170, 50. Stronger values are left to the clamp in Make.
        return Rgba{int(60 + 195 * flame), int(20 + 150 * flame * flame), int(10 + 40 * flame * flame * flame)};
    });
}

ModelTexture PaintCloth(std::uint32_t size, std::uint8_t r, std::uint8_t g, std::uint8_t b, bool stripes) {
    const int s = int(size);
    return Make(stripes ? "trim" : "cloth", size, [=](int x, int y) {
        const int weave = ((x + y) % 2) * 6 + Noise(x, y, 4, s, 100) / 12;
        const bool stripe = stripes && (x % (s / 4)) < s / 16;
        if (stripe)
            return Rgba{200 + weave, 170 + weave, 60 + weave};
        return Rgba{int(r) + weave, int(g) + weave, int(b) + weave};
    });
}

ModelTexture PaintSkin(std::uint32_t size) {
    const int s = int(size);
    return Make("face", size, [s](int x, int y) {
        const int n = Noise(x, y, 8, s, 110) / 10;
        // Eyes and a mouth on the front half (u around 0.25 faces forward).
        const int fx = x - s / 4, fy = y - s / 2;
        // At size 64 the eyes centre on x = 12 and 20 at y = 38, and the mouth is the single row y
        // = 24. The eyes have the larger y because v grows upwards, as ModelBuilder::Ellipsoid
        // lays it out.
        if ((std::abs(fx - s / 16) < 2 || std::abs(fx + s / 16) < 2) && std::abs(fy - s / 10) < 2)
            return Rgba{30, 24, 20};
        if (std::abs(fx) < s / 16 && std::abs(fy + s / 8) < 1)
            return Rgba{120, 60, 50};
        return Rgba{214 + n, 170 + n, 140 + n};
    });
}

ModelTexture PaintMetal(std::uint32_t size, bool brass) {
    const int s = int(size);
    return Make(brass ? "brass" : "iron", size, [s, brass](int x, int y) {
        const int n = Noise(x, y, 8, s, 120) / 6 + Noise(x, y, 1, s, 121) / 20;
        // One full wave over the height brightens one half, darkens the other and joins at the
        // edges. Brass leaves it out of blue, which keeps the highlights yellow.
        const int sheen = int(40.0 * std::sin(double(y) * 6.2831853 / double(s)));
        if (brass)
            return Rgba{170 + n + sheen, 130 + n + sheen, 50 + n / 2};
        return Rgba{60 + n + sheen / 2, 62 + n + sheen / 2, 68 + n + sheen / 2};
    });
}

ModelTexture PaintHide(std::uint32_t size) {
    const int s = int(size);
    return Make("hide", size, [s](int x, int y) {
        const int n = Noise(x, y, 16, s, 130) / 3 + Noise(x * 3, y, 2, s * 3, 131) / 8;
        // The 32-texel cells make the pale patches broad; the threshold of 190 keeps them to the
        // peaks of the noise.
        const bool patch = Noise(x, y, 32, s, 132) > 190;
        return patch ? Rgba{220 + n / 4, 210 + n / 4, 200 + n / 4} : Rgba{96 + n, 56 + n / 2, 30 + n / 3};
    });
}

} // namespace datagen::models
