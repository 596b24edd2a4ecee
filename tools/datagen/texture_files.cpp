// The demo textures, painted here and written with the game's own texture writers: Targa images
// at 24 and 32 bits (sizes that are not powers of two), texture files in each storage mode (one
// with an animation track), a mesh material bundle and a light-map page.
#include "engine/core/packed_file.h"
#include "engine/render/texture.h"
#include "engine/render/texture_pixels.h"
#include "platform/files/files.h"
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

// A deterministic value noise in 0..255, so that every build writes the same bytes.
std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    // Unsigned arithmetic wraps by definition, so the same coordinates and seed give the same byte
    // on every machine. Changing a constant or a shift repaints every texture that uses noise.
    std::uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    return (h ^ (h >> 15)) & 0xFF;
}

// Blends the hashes of the four surrounding lattice corners, first along x, then along y. With
// cell 8, x = 12 gives cx = 1 and fx = 4, halfway between corners 1 and 2. Coordinates must not be
// negative and cell must be above zero; a cell of 1 leaves no fraction and returns the raw hash.
int Noise(int x, int y, int cell, std::uint32_t seed) {
    const int cx = x / cell, cy = y / cell;
    const int fx = x % cell, fy = y % cell;
    const auto at = [&](int i, int j) { return int(Hash(std::uint32_t(cx + i), std::uint32_t(cy + j), seed)); };
    const int top = at(0, 0) + (at(1, 0) - at(0, 0)) * fx / cell;
    const int bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * fx / cell;
    return top + (bottom - top) * fy / cell;
}

// The painters add shading without checking the range. A light flag stripe reaches 236 + 24 = 260,
// which becomes 255 here, where a bare cast would wrap it to 4.
std::uint8_t Clamp8(int v) {
    return std::uint8_t(std::clamp(v, 0, 255));
}

// Pixels as B, G, R(, A) bytes, the order Targa files and 32-bit ARGB words share.
struct Picture {
    std::uint32_t width, height, bytes;
    std::vector<std::uint8_t> pixels;

    // The buffer starts zeroed and has no padding between rows, which the offset in Set relies on.
    Picture(std::uint32_t w, std::uint32_t h, std::uint32_t b) : width(w), height(h), bytes(b), pixels(w * h * b) {}
    // Takes red, green, blue but stores blue first. There is no bounds check, so x and y must lie
    // inside the picture; alpha is dropped when a pixel has three bytes.
    void Set(std::uint32_t x, std::uint32_t y, int r, int g, int b, int a = 255) {
        std::uint8_t* p = &pixels[(y * width + x) * bytes];
        p[0] = Clamp8(b);
        p[1] = Clamp8(g);
        p[2] = Clamp8(r);
        if (bytes == 4)
            p[3] = Clamp8(a);
    }
};

// A wind-blown flag, 100 x 60: thirteen stripes, a starred canton, and a frayed, waving edge
// whose cloth fades out, so that the picture has clear, partial and opaque alpha.
Picture PaintFlag() {
    Picture p(100, 60, 4);
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            // The swing grows with x, from nothing at the left edge to about three rows at the
            // right, so the flag looks fixed on its left side.
            const double wave = 3.0 * std::sin(double(x) * 0.11) * double(x) / 100.0;
            const double v = double(y) - wave;
            // Keeping v below 59 also keeps the stripe number in 0..12. Rows the wave has moved
            // off the cloth become fully clear.
            if (v < 0.0 || v >= 59.0) {
                p.Set(x, y, 0, 0, 0, 0);
                continue;
            }
            // For example, v = 30 gives 390 / 59, so stripe 6, an even one and therefore red.
            const int stripe = int(v * 13.0 / 59.0);
            // The cosine has the same frequency as the wave, so light and dark follow the folds.
            const int shade = int(24.0 * std::cos(double(x) * 0.11));
            int r = stripe % 2 ? 236 : 178, g = stripe % 2 ? 232 : 34, b = stripe % 2 ? 228 : 52;
            if (x < 42 && v < 32.0) {
                r = 40, g = 52, b = 120;
                // Single-pixel stars in six columns (x = 3, 10 up to 38) and five rows (v = 3, 9
                // up to 27). Testing v instead of y lets them ride the wave with the cloth.
                if ((x % 7 == 3) && (int(v) % 6 == 3))
                    r = g = b = 240;
            }
            const int fray = x >= 88 ? int(Hash(x, y, 7)) : 255;
            // Random alpha fades out over the last twelve columns: at x = 88 the full hash value
            // is kept, at x = 99 at most 255 / 12 = 21 is left.
            const int alpha = x >= 88 ? std::min(255, fray * int(100 - x) / 12) : 255;
            p.Set(x, y, r + shade, g + shade, b + shade, alpha);
        }
    return p;
}

// Meadow grass, 96 x 48, opaque 24-bit.
Picture PaintGrass() {
    Picture p(96, 48, 3);
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) {
            // Coarse patches and fine detail at half weight each, so n stays within 0..254.
            const int n = Noise(int(x), int(y), 8, 1) / 2 + Noise(int(x), int(y), 2, 2) / 2;
            // Dividing y by 3 gives three rows the same hash, so a blade is a streak three pixels
            // tall. About one streak in eight is lit.
            const int blade = (Hash(x, y / 3, 3) & 7) == 0 ? 30 : 0;
            p.Set(x, y, 40 + n / 5, 90 + n / 3 + blade, 30 + n / 8);
        }
    return p;
}

// Planks of weathered wood.
Picture PaintPlanks(std::uint32_t size) {
    Picture p(size, size, 4);
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            // Four planks to the picture. The size must be a multiple of four, or the rows left
            // over would form a fifth plank.
            const std::uint32_t plank = y / (size / 4);
            // Stretching y by six makes the noise change faster down the picture than across it,
            // so the grain runs along the plank. The plank number in the seed keeps neighbours
            // from matching.
            const int grain = Noise(int(x) * 1, int(y) * 6, 4, 10 + plank);
            // Dark lines mark the top row of each plank and one end joint, which moves from plank
            // to plank. At size 64 the joints fall at x = 0, 41, 18 and 59.
            const bool seam = y % (size / 4) == 0 || (x + plank * 23) % size == 0;
            const int base = seam ? 40 : 110 + grain / 3;
            p.Set(x, y, base + 20, base - 10, base / 2 - 20);
        }
    return p;
}

// Red brick in running bond.
Picture PaintBrick(std::uint32_t size) {
    Picture p(size, size, 4);
    const std::uint32_t rowH = size / 8, brickW = size / 4;
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            const std::uint32_t row = y / rowH;
            // Odd rows shift by half a brick. At size 128 a brick is 32 wide, so row 1 has its
            // joint at x = 16 where row 0 has one at x = 0.
            const std::uint32_t bx = (x + (row % 2) * brickW / 2) % brickW;
            const bool mortar = y % rowH < 2 || bx < 2;
            const int n = Noise(int(x), int(y), 4, 20 + row);
            if (mortar)
                p.Set(x, y, 170 + n / 10, 164 + n / 10, 150 + n / 10);
            else
                p.Set(x, y, 140 + n / 4, 56 + n / 8, 40 + n / 10);
        }
    return p;
}

// A picket fence: opaque pickets with clear gaps and softened edges.
Picture PaintFence(std::uint32_t size) {
    Picture p(size, size, 4);
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            const std::uint32_t cell = x % (size / 4);
            // At size 128 the rails cover rows 26 to 32 and 77 to 83.
            const bool rail =
                (y > size / 5 && y < size / 5 + size / 16) || (y > size * 3 / 5 && y < size * 3 / 5 + size / 16);
            const bool picket = cell > size / 32 && cell < size / 4 - size / 32 && y > size / 16;
            const bool edge = cell == size / 32 + 1 || cell == size / 4 - size / 32 - 1;
            const int n = Noise(int(x), int(y), 4, 30);
            // At size 128 a picket fills cells 5 to 27 and its two outermost columns get half
            // alpha. The gaps are clear but still carry the wood's colour, so blending across an
            // edge does not pull in black.
            const int alpha = rail || picket ? (edge ? 128 : 255) : 0;
            p.Set(x, y, 200 + n / 8, 196 + n / 8, 180 + n / 8, alpha);
        }
    return p;
}

// A regimental banner in few colours, so that the palette mode keeps it whole.
Picture PaintBanner(std::uint32_t size) {
    Picture p(size, size, 4);
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            // The casts come before the subtraction because unsigned values would wrap to the left
            // of and above the centre.
            const int dx = int(x) - int(size / 2), dy = int(y) - int(size / 2);
            const bool disc = dx * dx + dy * dy < int(size * size / 10);
            const bool border = x < 3 || y < 3 || x >= size - 3 || y >= size - 3;
            const bool tassel = y >= size - 6 && x % 8 < 3;
            // The gaps between tassels must be tested first: the border also covers the last three
            // rows and would otherwise fill them with gold.
            if (y >= size - 6 && !tassel)
                p.Set(x, y, 0, 0, 0, 0);
            else if (border || tassel)
                p.Set(x, y, 212, 176, 60);
            else if (disc)
                p.Set(x, y, 236, 232, 220);
            else
                p.Set(x, y, 36, 48, 128);
        }
    return p;
}

// Fieldstone.
Picture PaintStone(std::uint32_t size) {
    Picture p(size, size, 4);
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            // The three weights add up to at most 127 + 85 + 42 = 254. The last layer has a cell
            // of 1, so it is plain grit for each pixel.
            const int n =
                Noise(int(x), int(y), 16, 40) / 2 + Noise(int(x), int(y), 4, 41) / 3 + Noise(int(x), int(y), 1, 42) / 6;
            // Darkens the places where a broad noise passes close to its middle value, 123 to 133,
            // which form thin winding lines like contours on a map.
            const int crack = std::abs(Noise(int(x), int(y), 32, 43) - 128) < 6 ? -50 : 0;
            p.Set(x, y, 96 + n / 2 + crack, 92 + n / 2 + crack, 84 + n / 2 + crack);
        }
    return p;
}

// River water, which the animation track scrolls.
Picture PaintWater(std::uint32_t size) {
    Picture p(size, size, 4);
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            const int n = Noise(int(x), int(y), 8, 50);
            // The noise shifts the phase by up to 12.75 radians, about two full waves, which bends
            // the horizontal ripples.
            const int ripple = int(20.0 * std::sin(double(y) * 0.4 + double(n) * 0.05));
            p.Set(x, y, 30 + ripple / 2, 70 + n / 6 + ripple, 110 + n / 4 + ripple, 200);
        }
    return p;
}

// Thatch for a roof.
Picture PaintThatch(std::uint32_t size) {
    Picture p(size, size, 4);
    for (std::uint32_t y = 0; y < size; ++y)
        for (std::uint32_t x = 0; x < size; ++x) {
            // With x times 8 and a cell of 4, each column lands exactly on a lattice point of its
            // own, so straws are one pixel wide and blend only along y.
            const int straw = Noise(int(x) * 8, int(y), 4, 60);
            const int course = (y % (size / 8)) < 2 ? -40 : 0;
            p.Set(x, y, 150 + straw / 4 + course, 120 + straw / 5 + course, 60 + straw / 8 + course);
        }
    return p;
}

// Soft shadows of a few buildings and trees on lit ground: the light map of the demo terrain.
Picture PaintLightMap() {
    Picture p(256, 256, 4);
    struct Blob {
        int x, y, radius;
    };
    const Blob blobs[] = {{60, 70, 22}, {150, 40, 14}, {200, 170, 30}, {90, 200, 18}, {230, 90, 10}};
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x) {
            int light = 230;
            for (const Blob& b : blobs) {
                const double d = std::hypot(double(int(x) - b.x), double(int(y) - b.y)) / double(b.radius);
                // The shadow is flat at 110 within half a radius and rises to 230 at 1.5 radii,
                // meeting the lit ground without a step; at one radius it is 170. Taking the
                // minimum keeps overlapping shadows from adding up.
                if (d < 1.5)
                    light = std::min(light, int(110.0 + 120.0 * std::max(0.0, d - 0.5)));
            }
            p.Set(x, y, light, light, light - 10, 0);
        }
    return p;
}

bool CreateDirectory(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        std::fprintf(stderr, "datagen: creating %s: %s\n", folder.c_str(), ec.message().c_str());
    // Success is judged by the error code because create_directories returns false for a folder
    // that already exists.
    return !ec;
}

bool MakeTexture(CTexture& texture, const Picture& p, const char* name, std::uint32_t options) {
    // The colour masks describe B, G, R, A bytes read as a little-endian word. Three-byte pictures
    // have no alpha, so their mask is zero.
    const std::uint32_t alpha = p.bytes == 4 ? 0xFF000000 : 0;
    return texture.CreateFromPixels(p.pixels.data(), p.bytes, p.width, p.height, 0xFF0000, 0xFF00, 0xFF, alpha, options,
                                    name);
}

bool SaveTexture(const fs::path& path, const Picture& p, const char* name, TextureWriteMode mode,
                 KeySequence* animation = nullptr) {
    CTexture texture;
    if (!MakeTexture(texture, p, name, loadopt::kRegistryTarga))
        return false;
    // The texture gets its own copy of the track, so the caller keeps ownership of the one it
    // passed. It must be attached before the save to be part of what is written.
    if (animation)
        texture.animation = std::make_unique<KeySequence>(*animation);
    if (!texture.SaveToFile(path.c_str(), mode)) {
        std::fprintf(stderr, "datagen: writing %s failed\n", path.c_str());
        return false;
    }
    return true;
}

bool SaveTarga(const fs::path& path, const Picture& p) {
    if (WriteTargaFile(path.c_str(), p.pixels.data(), p.width, p.height, p.bytes, false))
        return true;
    std::fprintf(stderr, "datagen: writing %s failed\n", path.c_str());
    return false;
}

// The water's track: a scalar that runs from 0 to 1 over four seconds, read as the scroll of
// its texture coordinates.
KeySequence WaterTrack() {
    KeySequence track;
    std::snprintf(track.name, sizeof track.name, "%s", "WaterScroll");
    track.timeScale = 1.0f / 30.0f;
    track.scalarKeys = {{0.0f, 0.25f, 0.0f, 1.0f}, {4.0f, 0.0f, 0.0f, 0.0f}};
    track.ComputeLength();
    return track;
}

} // namespace

// Stops at the first failure and returns false; files already written stay in place.
bool WriteTextures(const fs::path& dataFolder) {
    const fs::path textures = dataFolder / "textures";
    const fs::path scenery = dataFolder / "scenery";
    const fs::path terrain = dataFolder / "terrain";
    if (!CreateDirectory(textures) || !CreateDirectory(scenery) || !CreateDirectory(terrain))
        return false;

    if (!SaveTarga(textures / "flag.tga", PaintFlag()) || !SaveTarga(textures / "grass.tga", PaintGrass()))
        return false;

    KeySequence water = WaterTrack();
    if (!SaveTexture(textures / "planks.tex", PaintPlanks(64), "planks", TextureWriteMode::Raw) ||
        !SaveTexture(textures / "fence.tex", PaintFence(128), "fence", TextureWriteMode::Jpeg) ||
        !SaveTexture(textures / "banner.tex", PaintBanner(64), "banner", TextureWriteMode::Palette) ||
        !SaveTexture(textures / "stone.tex", PaintStone(256), "stone", TextureWriteMode::Lzo) ||
        !SaveTexture(textures / "water.tex", PaintWater(64), "water", TextureWriteMode::Lzo, &water))
        return false;

    // A mesh's material bundle: its textures as "Texture%d.map" entries.
    std::vector<PackedBundleEntry> entries;
    // The order here decides the entry numbers: thatch is Texture0.map, planks Texture1.map and
    // brick Texture2.map.
    const Picture materials[] = {PaintThatch(128), PaintPlanks(128), PaintBrick(128)};
    for (std::uint32_t i = 0; i < std::size(materials); ++i) {
        CTexture texture;
        char name[32];
        std::snprintf(name, sizeof name, "Texture%u.map", i);
        PackedBundleEntry entry;
        entry.name = name;
        entry.index = i;
        if (!MakeTexture(texture, materials[i], name, loadopt::kRegistryTarga) ||
            !texture.WriteToBuffer(entry.data, TextureWriteMode::Lzo))
            return false;
        entries.push_back(std::move(entry));
    }
    const std::vector<std::uint8_t> bundle = BuildPackedBundle(entries);
    const fs::path bundlePath = scenery / "farmhouse_materials.mob";
    if (!platform::WriteFileAtomic(bundlePath.string(), bundle.data(), bundle.size())) {
        std::fprintf(stderr, "datagen: writing %s failed\n", bundlePath.c_str());
        return false;
    }

    // A light-map page: raw 32-bit pixels without alpha; bits 12-13 of the render word hold the
    // brightness shift.
    CTexture page;
    const Picture light = PaintLightMap();
    if (!page.CreateFromPixels(light.pixels.data(), 4, 256, 256, 0xFF0000, 0xFF00, 0xFF, 0, 0, "LightMap"))
        return false;
    // Sets the two-bit field to 1 if it was clear and leaves the other bits alone. This has to
    // follow CreateFromPixels and come before the save.
    page.renderWord |= 1u << 12;
    const fs::path pagePath = terrain / "farmland_LtMap_00.lit";
    if (!page.SaveToFile(pagePath.c_str(), TextureWriteMode::Raw)) {
        std::fprintf(stderr, "datagen: writing %s failed\n", pagePath.c_str());
        return false;
    }
    return true;
}

} // namespace datagen
