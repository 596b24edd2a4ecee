// Map regions: the clickable area of a location and its three owner-coloured textures, baked in
// memory from the map's backgrounds when no texture file exists yet.
#include "engine/core/debug.h"
#include "engine/core/resource_registry.h"
#include "engine/render/texture.h"
#include "engine/render/texture_pixels.h"
#include "game/campaign/overview_map.h"
#include "platform/files/files.h"
#include "platform/gdi/dib_section.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// One row of the table that drives MapRegion::Load: suffix makes the texture's file name,
// background names the image to colour it from, slot is the index into ownerTextures and
// backgroundIndex the index into RegionBackgrounds. The two indices differ: the "_grey.tex" row
// reads background 1 but is stored in slot 2.
struct OwnerColour {
    const char* suffix;
    const char* background;
    int slot;
    int backgroundIndex;
};

// The order the textures are found or baked in.
constexpr OwnerColour kOwnerColours[3] = {
    {"_blue.tex", "background_north.tga", OWNER_TEXTURE_UNION, 0},
    {"_grey.tex", "background_south.tga", OWNER_TEXTURE_CONFEDERATE, 1},
    {"_tan.tex", "background_neutral.tga", OWNER_TEXTURE_NEUTRAL, 2},
};

// One byte per texel of the texture square: 1 where the region image is opaque.
// Empty when the square is larger than any texture may be.
std::vector<std::uint8_t> RegionMask(const MapRegion& region) {
    const int w = region.textureWidth, h = region.textureHeight;
    // Checked before the mask is allocated. The empty mask makes BakeWithMask return false.
    if (w <= 0 || h <= 0 || static_cast<std::uint32_t>(std::max(w, h)) > kMaxTextureSide)
        return {};
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(w) * h, 0);
    // Dereferenced below without a test, so callers must make sure that the region has an image.
    QKDibImpl* image = region.image.Get();
    const int left = region.bounds.left, top = region.bounds.top;
    // Only the bounds can hold opaque pixels; the rest of the square stays clear.
    const int right = std::min(region.bounds.right, left + w - 1);
    // Bounds include their last row and column, hence the -1 here and the <= in the loops: top 40
    // with h 64 reaches row 103 at most. The limit keeps every index inside the mask.
    const int bottom = std::min(region.bounds.bottom, top + h - 1);
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            if (image->GetPixel(x, y) != -1)
                mask[static_cast<std::size_t>(y - top) * w + (x - left)] = 1;
    return mask;
}

// Paints the masked texels as a Targa image in memory, loads that as a texture, compresses it and
// only then hands it to out, so every failure leaves out untouched.
bool BakeWithMask(const MapRegion& region, const std::vector<std::uint8_t>& mask, const QKDib& background,
                  const char* textureName, CTexture& out) {
    const int w = region.textureWidth, h = region.textureHeight;
    // With a zero side both sizes are 0 and compare equal, so emptiness needs its own test.
    if (!background || mask.size() != std::size_t(w) * std::size_t(h) || mask.empty())
        return false;
    QKDibImpl* bg = background.Get();
    const int left = region.bounds.left, top = region.bounds.top;
    // The picture as a 32-bit Targa image in memory, rows bottom first: the map draws the
    // texture's first row at the region's bottom edge.
    const std::size_t pitch = std::size_t(w) * 4;
    // An 18-byte header followed by the pixels. Zero filling leaves texels outside the mask black
    // with alpha 0.
    std::vector<std::uint8_t> tga(18 + pitch * h, 0);
    tga[2] = 2; // uncompressed true colour
    // Targa sizes are stored low byte first: 256 becomes 0, then 1.
    tga[12] = std::uint8_t(w & 0xFF);
    tga[13] = std::uint8_t(w >> 8);
    tga[14] = std::uint8_t(h & 0xFF);
    tga[15] = std::uint8_t(h >> 8);
    tga[16] = 32;
    tga[17] = 0x38;
    for (int y = 0; y < h; ++y) {
        // Flips the rows: with h 128, map row y 0 goes to picture row 127.
        std::uint8_t* row = tga.data() + 18 + pitch * std::size_t(h - 1 - y);
        const std::uint8_t* m = mask.data() + std::size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            if (!m[x])
                continue;
            // The background's colour at the same map point, opaque; outside it white.
            const int p = bg->GetPixel(left + x, top + y);
            std::uint8_t* px = row + 4 * x;
            if (p == -1) {
                px[0] = px[1] = px[2] = 0xFF;
            } else {
                const auto c = static_cast<platform::ColorRef>(p);
                // Targa pixels are stored blue, green, red, alpha.
                px[0] = std::uint8_t(platform::BlueOf(c));
                px[1] = std::uint8_t(platform::GreenOf(c));
                px[2] = std::uint8_t(platform::RedOf(c));
            }
            px[3] = 0xFF;
        }
    }
    CTexture texture;
    if (!LoadTargaFromMemory(texture, tga.data(), tga.size(), loadopt::kRegistryTarga, textureName))
        return false;
    if (!texture.bitmap || !texture.bitmap->CompressDXT3Software()) {
        DebugPrintf("Owner texture not compressed: %s\n", textureName);
        return false;
    }
    // The bitmap moves over: the texture is rebuilt around it.
    std::swap(out.bitmap, texture.bitmap);
    // Only the bitmap is swapped; the other values are copied one by one. A member not listed here
    // keeps the value it had in out.
    out.version = texture.version;
    std::memcpy(out.name, texture.name, sizeof(out.name));
    out.flags = texture.flags;
    out.renderWord = texture.renderWord;
    out.mipLodBias = texture.mipLodBias;
    out.renderExtra = texture.renderExtra;
    return true;
}

// Returns true only once the file is written, because Load then registers the texture by that
// name.
bool WriteBaked(const MapRegion& region, const std::vector<std::uint8_t>& mask, const QKDib& background,
                const char* textureName) {
    CTexture texture;
    if (!BakeWithMask(region, mask, background, textureName, texture)) {
        DebugPrintf("Owner texture could not be baked: %s\n", textureName);
        return false;
    }
    if (!texture.SaveToFile(textureName, TextureWriteMode::Lzo)) {
        DebugPrintf("Owner texture could not be written: %s\n", textureName);
        return false;
    }
    return true;
}

} // namespace

std::int32_t RegionTextureSide(std::int32_t size) {
    if (size <= 0)
        return 1;
    // Always strictly greater than size, even for an exact power of two: 63 gives 2 << 5 = 64,
    // while 64 gives 2 << 6 = 128.
    return std::int32_t(2) << Log2Floor(static_cast<std::uint32_t>(size));
}

std::string MapRegion::TextureName(const std::string& bitmapPath, const char* suffix) {
    // Written as i + 3 <= size so that paths shorter than three characters skip the loop instead
    // of wrapping below zero. The first match wins: "maps/a.qkx" with "_blue.tex" gives
    // "maps/a_blue.tex".
    for (std::size_t i = 0; i + 3 <= bitmapPath.size(); ++i)
        if (bitmapPath[i] == '.' && std::tolower(static_cast<unsigned char>(bitmapPath[i + 1])) == 'q' &&
            std::tolower(static_cast<unsigned char>(bitmapPath[i + 2])) == 'k')
            return bitmapPath.substr(0, i) + suffix;
    return std::string();
}

bool MapRegion::LoadImage(const char* path) {
    // Everything is reset first, so a region that is loaded again keeps nothing from its last
    // image. The path stays set even when loading fails.
    bitmapPath = path ? path : "";
    image = QKDib();
    bounds = ImageRect{};
    textureWidth = textureHeight = 0;
    std::fill(std::begin(ownerTextures), std::end(ownerTextures), -1);
    if (bitmapPath.empty())
        return false;
    // Map data names files below the program folder only.
    if (!platform::IsContainedPath(bitmapPath)) {
        DebugPrintf("Map region image refused (outside the program folder): %s\n", bitmapPath.c_str());
        return false;
    }
    image = QKDib::LoadFile(bitmapPath.c_str());
    if (!image) {
        DebugPrintf("Map region image could not be read: %s\n", bitmapPath.c_str());
        return false;
    }
    image->GetBounds(&bounds);
    // Some formats report the bounds their file claims: keep them inside the image, so that the
    // sizes and map points worked out from them stay in range.
    int size[2];
    image->GetSize(size);
    bounds.left = std::max(bounds.left, 0);
    bounds.top = std::max(bounds.top, 0);
    bounds.right = std::min(bounds.right, size[0] - 1);
    bounds.bottom = std::min(bounds.bottom, size[1] - 1);
    // Clamping can leave nothing: in an image 100 wide, a left of 120 meets a right of 99.
    if (bounds.left > bounds.right || bounds.top > bounds.bottom)
        bounds = ImageRect{};
    // Both ends count, hence the + 1: columns 10 to 109 are 100 wide. A region of 100 x 30 gives
    // sides of 128 and 32, and the larger is then used for both.
    textureWidth = RegionTextureSide(bounds.right - bounds.left + 1);
    textureHeight = RegionTextureSide(bounds.bottom - bounds.top + 1);
    textureWidth = textureHeight = std::max(textureWidth, textureHeight);
    return true;
}

// The backgrounds last for this call only; to load many regions, share one RegionBackgrounds
// through the other overload.
bool MapRegion::Load(const char* path, ResourceRegistry* resources, int mapIndex) {
    RegionBackgrounds backgrounds;
    return Load(path, resources, mapIndex, backgrounds);
}

bool MapRegion::Load(const char* path, ResourceRegistry* resources, int mapIndex, RegionBackgrounds& backgrounds) {
    const bool loaded = LoadImage(path);
    // The path is tested again because LoadImage keeps a refused path, and its false does not tell
    // a refusal from an unreadable image.
    if (!resources || bitmapPath.empty() || !platform::IsContainedPath(bitmapPath))
        return loaded;
    if (TextureName(bitmapPath, "").empty()) {
        DebugPrintf("Map region without \".qk\" names no owner textures: %s\n", bitmapPath.c_str());
        return loaded;
    }
    // The cache holds one map's backgrounds; another index drops the images and the tried marks
    // together.
    if (backgrounds.mapIndex != mapIndex)
        backgrounds = RegionBackgrounds{mapIndex, {}, {}};
    char folder[64];
    std::snprintf(folder, sizeof(folder), "data/map%i/", mapIndex);
    std::vector<std::uint8_t> mask;
    for (const OwnerColour& colour : kOwnerColours) {
        const std::string name = TextureName(bitmapPath, colour.suffix);
        std::int32_t index = resources->Register(name);
        // An existing texture is used as it is. Without a region image the names are still looked
        // up, but nothing is baked.
        if (index == -1 && loaded) {
            QKDib& bg = backgrounds.images[colour.backgroundIndex];
            const std::string bgPath = std::string(folder) + colour.background;
            if (!backgrounds.tried[colour.backgroundIndex]) {
                // Marked before reading, so an unreadable background is tried once and not again
                // for each region.
                backgrounds.tried[colour.backgroundIndex] = true;
                bg = QKDib::LoadFile(bgPath.c_str());
            }
            if (!bg) {
                DebugPrintf("Map background could not be read: %s\n", bgPath.c_str());
            } else {
                // The mask depends on the region alone, so it is built when first needed and
                // shared by the three colours.
                if (mask.empty())
                    mask = RegionMask(*this);
                if (WriteBaked(*this, mask, bg, name.c_str()))
                    index = resources->Register(name);
            }
        }
        if (index == -1)
            DebugPrintf("No owner texture: %s\n", name.c_str());
        ownerTextures[colour.slot] = index;
    }
    // Reports the image only; missing textures show as -1 in ownerTextures.
    return loaded;
}

bool MapRegion::HitTest(float x, float y) const {
    // Outside any int (or not a number): outside the map.
    if (!image || !(x > -2147483520.0f && x < 2147483520.0f && y > -2147483520.0f && y < 2147483520.0f))
        return false;
    // The cast cuts toward zero, so -0.5 counts as column 0.
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    if (ix < bounds.left || iy < bounds.top || ix >= bounds.right || iy >= bounds.bottom)
        return false;
    return image->GetPixel(ix, iy) != -1;
}

// May return -1, when that texture was neither found nor baked.
std::int32_t MapRegion::GetOwnerTexture(int side) const {
    if (side == 0)
        return ownerTextures[OWNER_TEXTURE_UNION];
    if (side == 1)
        return ownerTextures[OWNER_TEXTURE_CONFEDERATE];
    return ownerTextures[OWNER_TEXTURE_NEUTRAL];
}

bool BakeOwnerTexture(const MapRegion& region, const QKDib& background, const char* textureName, CTexture& out) {
    // RegionMask and the baking use both images directly, so they are checked here.
    if (!region.image || !background)
        return false;
    return BakeWithMask(region, RegionMask(region), background, textureName, out);
}

bool BakeOwnerTextureFile(const MapRegion& region, const QKDib& background, const char* textureName) {
    if (!region.image || !background) {
        DebugPrintf("Owner texture could not be baked: %s\n", textureName ? textureName : "");
        return false;
    }
    // Builds a new mask on every call, unlike Load, which reuses one for its three colours.
    return WriteBaked(region, RegionMask(region), background, textureName);
}
