// What lies outside the standard size classes: custom entries (render targets and textures of a
// chosen format and size), cube render targets, depth surfaces for rendering into either, the
// upload of a bitmap level into a staging surface, and texel reads from the staging copy.

#include "engine/core/debug.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/d3dx_calls.h"
#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>

using namespace platform::gfx;

namespace {

// Adapter 0's current mode, which CheckDeviceFormat needs as the format to test against. Without a
// System the mode keeps its default format.
Format DisplayFormat(const System* d3d) {
    DisplayMode mode;
    if (d3d)
        d3d->GetDisplayMode(0, mode);
    return mode.format;
}

// Assembles the bytes lowest first, so the result does not depend on the alignment of p: bytes 34
// 12 give 0x1234. At most four bytes fit in the result.
std::uint32_t ReadPixel(const std::uint8_t* p, std::uint32_t bytes) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < bytes; ++i)
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

// The inverse of ReadPixel: the lowest byte goes first, and bits of v above the given byte count
// are dropped.
void WritePixel(std::uint8_t* p, std::uint32_t bytes, std::uint32_t v) {
    for (std::uint32_t i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Texel coordinates wrap; negative ones through the unsigned remainder.
std::uint32_t Wrap(float t, std::uint32_t size) {
    // The cast truncates toward zero, then the unsigned remainder folds the value into the level.
    // With t = -0.25 and size 64, i is -16, which becomes 4294967280, and the remainder is 48, the
    // same texel as t = 0.75. This holds for power-of-two sizes because they divide 2^32. The size
    // must not be zero.
    const auto i = static_cast<std::int32_t>(t * static_cast<float>(size));
    return static_cast<std::uint32_t>(i) % size;
}

} // namespace

// ---- entries -----------------------------------------------------------------------------

std::int32_t CFixedTextureCache::CreateCustomEntry(Format format, std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t levels, bool renderTarget, bool mipmapped,
                                                   bool option) {
    // Comes before the checks, so the flush happens even when the call then returns -1.
    FlushHardware();
    if (!d3d || !device)
        return -1;
    // The usage is part of the question: a format may be fine for sampling yet refused as a render
    // target.
    if (Failed(d3d->CheckDeviceFormat(0, DisplayFormat(d3d), renderTarget ? usage::RenderTarget : 0,
                                      ResourceType::Texture, format)))
        return -1;
    CustomEntry entry;
    entry.width = width;
    entry.height = height;
    entry.levels = levels ? levels : 1;
    entry.format = format;
    entry.renderTarget = renderTarget ? 1 : 0;
    entry.option = option ? 1 : 0;
    entry.mipmapped = mipmapped ? 1 : 0;
    // The new entry has no holder yet; BuildSpecialObjects makes one when it next walks the list.
    // Until then GetCustomState reports 2 and PlaceCustom refuses it.
    customEntries.push_back(std::move(entry));
    // The position in customEntries is the caller's handle and is also kept in the customIndex of
    // copies. Entries are appended and later dropped all together, so an index stays good until
    // ClearCustomEntries.
    return static_cast<std::int32_t>(customEntries.size()) - 1;
}

// Gives the texture a new copy tied to the entry and fills its staging levels. It does not occupy
// the holder; PlaceCustom does that later, so binding also works while the holder is not built.
bool CFixedTextureCache::BindCustomTexture(CTexture* tex, std::uint32_t index) {
    if (index >= customEntries.size() || !tex || (tex->flags & texflag::kNoImage) || !tex->bitmap)
        return false;
    CustomEntry& entry = customEntries[index];
    // An occupied entry is refused even if the occupant is this texture's own copy. The test comes
    // before RemoveTexture, so a refusal leaves the texture's present copy alone.
    if (entry.holder && entry.holder->occupant)
        return false;
    if (CCachedTexture* old = tex->bitmap->deviceCopy)
        RemoveTexture(old, true);
    // Loaded before the copy exists: a reload may give the texture another bitmap.
    if (!entry.renderTarget && !tex->bitmap->HasPixels() && tex->source.set)
        tex->Load(nullptr, true);
    CTextureBitmap* bitmap = tex->bitmap;
    if (!bitmap)
        return false;
    auto* copy = new CCachedTexture;
    copy->texture = tex;
    copy->customIndex = static_cast<std::int32_t>(index);
    copy->format = entry.format;
    copy->size = std::min(bitmap->width, bitmap->height);
    copy->sizeClass = static_cast<std::int32_t>(Log2Floor(copy->size));
    // Marks a render target whose bitmap has no pixels, so its contents exist just on the device.
    // ReadBackRenderTarget works on copies with this mark and no others.
    copy->renderTargetNoData = !bitmap->HasPixels() && entry.renderTarget ? 1 : 0;
    // A full chain runs down to one texel: width 256 gives Log2Floor 8 and so 9 levels.
    copy->levelCount = entry.mipmapped ? Log2Floor(bitmap->width) + 1 : 1;
    copy->request = copy->lastRequest = copy->detail = static_cast<float>(copy->size);
    // Sized for the full chain although the staging texture may have fewer levels; the rest stay
    // null, and readers of this array must test for that.
    copy->stagingSurfaces.assign(copy->levelCount, nullptr);
    bitmap->deviceCopy = copy;
    // Render targets get no staging texture here, since their contents come from drawing rather
    // than from the bitmap.
    if (!entry.renderTarget) {
        copy->staging = CreateDeviceTexture(entry.format, copy->size, entry.mipmapped != 0, false, false);
        if (copy->staging) {
            const std::uint32_t levels = std::min(copy->staging->LevelCount(), copy->levelCount);
            for (std::uint32_t i = 0; i < levels; ++i) {
                Surface* s = nullptr;
                if (Failed(copy->staging->GetSurfaceLevel(i, &s)))
                    continue;
                // The reference obtained from GetSurfaceLevel is kept and passes to the copy,
                // which is why it is not released in this loop.
                copy->stagingSurfaces[i] = s;
                if (bitmap->HasPixels())
                    UploadTexture(s, tex, entry.format);
            }
        }
        // The staging levels now hold the image, so the bitmap's pixels can go. This is limited to
        // textures with a source they can be loaded from again and without the keep flag.
        if (tex->source.set && !(bitmap->propertyFlags & bmpflag::kKeepPixels))
            tex->UnloadPixels();
    }
    if (tex->bitmap)
        tex->bitmap->propertyFlags &= ~bmpflag::kDirty;
    cachedTextures.push_back(copy);
    return true;
}

void CFixedTextureCache::ClearCustomEntries() {
    if (busy) {
        DebugOutputString("CFixedTextureCache: error! Trying to flush textures during critical op!\n");
        return;
    }
    FlushHardware();
    // Copies of entries that no longer exist would otherwise claim whichever entry takes their
    // index next.
    std::vector<CCachedTexture*> orphans;
    // Collected first so that RemoveTexture is not called during the walk over cachedTextures,
    // where a change to the list would invalidate the iterators.
    for (CCachedTexture* t : cachedTextures)
        if (t->IsCustom())
            orphans.push_back(t);
    for (CCachedTexture* t : orphans)
        RemoveTexture(t, true);
    customEntries.clear();
}

void CFixedTextureCache::SetCustomRendered(std::uint32_t index, bool rendered) {
    if (index >= customEntries.size())
        return;
    CustomEntry& entry = customEntries[index];
    // Contents can count as valid just while a copy occupies the holder; asking for true on an
    // empty or unbuilt entry stores 0.
    entry.rendered = entry.holder && entry.holder->occupant && rendered ? 1 : 0;
}

// Returns 0 when the contents are valid, 1 when the holder exists but has not been rendered, and 2
// when there is no holder or the index is out of range.
std::uint32_t CFixedTextureCache::GetCustomState(std::uint32_t index) const {
    if (index >= customEntries.size() || !customEntries[index].holder)
        return 2;
    return customEntries[index].rendered ? 0 : 1;
}

TextureSlot* CFixedTextureCache::PlaceCustom(CCachedTexture* copy) {
    // A customIndex of -1 turns into a huge unsigned value, so the range test below also turns
    // away copies that are not custom.
    const auto index = static_cast<std::size_t>(copy->customIndex);
    if (index >= customEntries.size())
        return nullptr;
    TextureSlot* holder = customEntries[index].holder.get();
    if (!holder || holder->occupant)
        return nullptr;
    holder->occupant = copy;
    copy->sizeClass = static_cast<std::int32_t>(Log2Floor(copy->size));
    // A render target without a staging copy is placed as it is; there is nothing to fill it from.
    if (copy->staging)
        FillMipLevels(holder, copy->sizeClass);
    return holder;
}

void CFixedTextureCache::UnlinkCustom(CCachedTexture* copy) {
    if (TextureSlot* holder = FindEntry(copy))
        ReleaseEntry(holder);
}

// ---- cube targets and depth surfaces -----------------------------------------------------

void CFixedTextureCache::SetCubeSizes(const std::vector<std::uint32_t>& sizes) {
    // The new sizes have no effect on the device until BuildSpecialObjects next runs;
    // GetCubeTarget can set that off.
    FlushHardware();
    cubeSizes = sizes;
}

// Builds the hardware cache on first need. The result stays owned by the cache and dies in
// ReleaseSpecialObjects, so callers should not hold it across a flush or rebuild. A non-null
// target may still have a null texture.
CubeTarget* CFixedTextureCache::GetCubeTarget(std::uint32_t index) {
    if (!cubeTargetsBuilt && !classesBuilt)
        BuildHardwareCache();
    return index < cubeTargets.size() ? cubeTargets[index].get() : nullptr;
}

Surface* CFixedTextureCache::GetDepthSurface(std::uint32_t size) const {
    // Same indexing as BuildSpecialObjects: size 256 looks at entry 8. The result is null if no
    // target of that size was built, and no reference is added for the caller.
    const std::uint32_t index = Log2Floor(size);
    return index < depthSurfaces.size() ? depthSurfaces[index] : nullptr;
}

// Requires a device. The order matters: cube targets and custom entries come first because their
// sizes decide which depth surfaces are made.
void CFixedTextureCache::BuildSpecialObjects() {
    // Makes a repeated build start from nothing; otherwise the assign further down would drop
    // depth surface pointers without releasing them.
    ReleaseSpecialObjects();
    Format backFormat = Format::Unknown;
    Surface* back = nullptr;
    if (Succeeded(device->GetBackBuffer(0, &back)) && back) {
        backFormat = back->GetFormat();
        back->Release();
    }
    for (std::uint32_t edge : cubeSizes) {
        auto target = std::make_unique<CubeTarget>();
        target->edge = edge;
        if (backFormat != Format::Unknown)
            device->CreateCubeTexture(edge, 1, usage::RenderTarget, backFormat, Pool::Default, &target->texture);
        // Added even when no texture could be made, so that positions in cubeTargets keep matching
        // those in cubeSizes.
        cubeTargets.push_back(std::move(target));
    }
    cubeTargetsBuilt = true;

    for (CustomEntry& entry : customEntries) {
        entry.rendered = 0;
        // On failure the holder stays null, which GetCustomState reports as 2, and the other
        // entries are still built.
        if (Texture* texture =
                CreateDeviceTexture(entry.format, entry.width, entry.mipmapped != 0, true, entry.renderTarget != 0)) {
            entry.holder = std::make_unique<TextureSlot>();
            entry.holder->texture = texture;
        }
    }

    std::vector<std::uint32_t> sizes;
    for (const auto& target : cubeTargets)
        sizes.push_back(Log2Floor(target->edge));
    for (const CustomEntry& entry : customEntries)
        if (entry.renderTarget)
            sizes.push_back(Log2Floor(entry.width));
    if (sizes.empty())
        return;
    // One place per power of two up to the largest needed. Cube edges 128 and 512 give logs 7 and
    // 9, hence ten places, of which 7 and 9 get a surface and the others stay null.
    depthSurfaces.assign(*std::max_element(sizes.begin(), sizes.end()) + 1, nullptr);
    Format depthFormat = Format::D24S8;
    Surface* depth = nullptr;
    // Takes over the format of the device's current depth surface, with D24S8 as the fallback. The
    // getter hands out a reference, hence the Release.
    if (Succeeded(device->GetDepthStencilSurface(&depth)) && depth) {
        depthFormat = depth->GetFormat();
        depth->Release();
    }
    for (std::uint32_t l : sizes)
        if (!depthSurfaces[l])
            device->CreateDepthStencilSurface(1u << l, 1u << l, depthFormat, 0, &depthSurfaces[l]);
}

void CFixedTextureCache::ReleaseSpecialObjects() {
    cubeTargets.clear();
    cubeTargetsBuilt = false;
    for (Surface*& s : depthSurfaces)
        if (s)
            std::exchange(s, nullptr)->Release();
    depthSurfaces.clear();
    for (CustomEntry& entry : customEntries) {
        // The holder is emptied through ReleaseEntry before it is destroyed. The entry itself
        // stays, so its index remains good and the next build can make a new holder.
        if (entry.holder)
            ReleaseEntry(entry.holder.get());
        entry.holder.reset();
        entry.rendered = 0;
    }
}

// ---- uploads -----------------------------------------------------------------------------

void CFixedTextureCache::UploadTexture(Surface* surface, CTexture* tex, Format format) {
    if (!surface || !tex || !tex->bitmap || !tex->bitmap->HasPixels())
        return;
    const CTextureBitmap& bitmap = *tex->bitmap;
    const std::uint32_t w = surface->Width(), h = surface->Height();
    if (w == 0 || h == 0)
        return;
    // The level is derived from the surface size: a 256 wide bitmap and a 64 wide surface give 8 -
    // 6 = 2. Signed 64-bit arithmetic lets a surface larger than the bitmap come out negative and
    // be rejected. The height must lead to the same level, and the bitmap must actually have it.
    const std::int64_t level = static_cast<std::int64_t>(bitmap.log2Width) - Log2Floor(w);
    if (level < 0 || level != static_cast<std::int64_t>(bitmap.log2Height) - Log2Floor(h) || level >= bitmap.mipCount ||
        static_cast<std::size_t>(level) >= bitmap.mipOffsets.size())
        return;
    const auto l = static_cast<std::uint32_t>(level);
    const std::uint8_t* pixels = bitmap.Level(l);

    if ((bitmap.propertyFlags & bmpflag::kDxt3) || format == Format::DXT3) {
        Result r;
        // Data already in DXT3 blocks is uploaded as blocks; anything else has to pass through the
        // compressor.
        if (bitmap.propertyFlags & bmpflag::kDxt3) {
            r = UploadDxt3Blocks(surface, pixels, w, h);
        } else if (bitmap.IsStandardArgb()) {
            r = CompressLevelDxt3(surface, pixels, w, h, tex->HasAlpha());
        } else {
            // The compressor reads 32-bit pixels only.
            std::vector<std::uint8_t> argb(static_cast<std::size_t>(w) * h * 4);
            ConvertPixels(pixels, argb.data(), w, h, w * bitmap.bytesPerPixel, w * 4, bitmap.bytesPerPixel,
                          bitmap.redMask, bitmap.greenMask, bitmap.blueMask, bitmap.alphaMask, 4, 0xFF0000, 0xFF00,
                          0xFF, 0xFF000000);
            r = CompressLevelDxt3(surface, argb.data(), w, h, tex->HasAlpha());
        }
        if (Failed(r)) {
            DebugOutputString("CFixedTextureCache: Error in texture compress!\n");
            DebugOutputString(D3DErrorText(r));
        }
        return;
    }

    std::uint32_t d[5] = {};
    // Fills d with bytes per pixel, then the alpha, red, green and blue masks. Zero bytes means
    // there is no plain pixel layout to write, so the function leaves before locking.
    DescribeD3DFormat(static_cast<std::uint32_t>(format), d);
    const std::uint32_t bytes = d[0], alpha = d[1], red = d[2], green = d[3], blue = d[4];
    if (bytes == 0)
        return;
    LockedRect locked;
    const Result r = surface->LockRect(locked, nullptr, 0);
    if (Failed(r) || !locked.bits) {
        DebugOutputString("CFixedTextureCache: Error in texture surface lock!\n");
        DebugOutputString(D3DErrorText(r));
        return;
    }
    auto* dst = static_cast<std::uint8_t*>(locked.bits);
    const std::uint32_t srcPitch = w * bitmap.bytesPerPixel;
    if (bitmap.bytesPerPixel == bytes && bitmap.redMask == red && bitmap.greenMask == green &&
        bitmap.blueMask == blue && bitmap.alphaMask == alpha) {
        // Copied row by row because the locked pitch may be larger than the bytes in a row of
        // pixels.
        for (std::uint32_t y = 0; y < h; ++y)
            std::memcpy(dst + static_cast<std::size_t>(y) * locked.pitch,
                        pixels + static_cast<std::size_t>(y) * srcPitch, srcPitch);
    } else {
        ConvertPixels(pixels, dst, w, h, srcPitch, static_cast<std::uint32_t>(locked.pitch), bitmap.bytesPerPixel,
                      bitmap.redMask, bitmap.greenMask, bitmap.blueMask, bitmap.alphaMask, bytes, red, green, blue,
                      alpha);
    }
    // Sets all alpha bits when the texture has no alpha, so leftover or missing source alpha
    // cannot make it transparent. With alpha mask 0xF000, pixel 0x0123 becomes 0xF123. It runs
    // after both branches above, since a straight copy carries the source's bits along too.
    if (!tex->HasAlpha() && alpha && (bytes == 2 || bytes == 4))
        for (std::uint32_t y = 0; y < h; ++y) {
            std::uint8_t* row = dst + static_cast<std::size_t>(y) * locked.pitch;
            for (std::uint32_t x = 0; x < w; ++x)
                WritePixel(row + x * bytes, bytes, ReadPixel(row + x * bytes, bytes) | alpha);
        }
    surface->UnlockRect();
}

void CFixedTextureCache::RefreshSlot(CTexture* tex) {
    CCachedTexture* copy = tex && tex->bitmap ? tex->bitmap->deviceCopy : nullptr;
    // Copies from staging to the slot and does not look at the bitmap; after a change to the
    // pixels, ReuploadTexture is the one to call.
    if (TextureSlot* slot = FindEntry(copy))
        FillMipLevels(slot, copy->sizeClass);
}

void CFixedTextureCache::ReuploadTexture(CTexture* tex) {
    CCachedTexture* copy = tex && tex->bitmap ? tex->bitmap->deviceCopy : nullptr;
    if (!copy)
        return;
    // If the pixels have been unloaded, the staging levels keep their last contents and just the
    // slot is refilled from them.
    if (tex->bitmap->HasPixels())
        for (Surface* s : copy->stagingSurfaces)
            if (s)
                UploadTexture(s, tex, copy->format);
    RefreshSlot(tex);
}

// Saves what was drawn into system memory, where GetTexelColor can read it and from where
// PlaceCustom can refill a holder. The copy must be in its holder at the time, and single-level
// copies alone qualify.
void CFixedTextureCache::ReadBackRenderTarget(CCachedTexture* copy) {
    TextureSlot* slot = FindEntry(copy);
    if (!slot || !slot->texture || !copy->renderTargetNoData || copy->levelCount != 1 || !device)
        return;
    // A render target has no staging copy of its own; the first read-back makes one level.
    if (!copy->staging) {
        copy->staging = CreateDeviceTexture(copy->format, copy->size, false, false, false);
        if (!copy->staging)
            return;
        copy->stagingSurfaces.assign(1, nullptr);
        if (Failed(copy->staging->GetSurfaceLevel(0, &copy->stagingSurfaces[0])))
            return;
    }
    Surface* from = nullptr;
    if (Failed(slot->texture->GetSurfaceLevel(0, &from)))
        return;
    // Null rectangles mean the whole surface. A failure is logged and falls through, so the
    // reference in from is released either way.
    const Result r = device->CopyRects(from, nullptr, 0, copy->stagingSurfaces[0], nullptr);
    if (Failed(r)) {
        DebugOutputString("CFixedTextureCache: Error in surface blt!\n");
        DebugOutputString(D3DErrorText(r));
    }
    from->Release();
}

// ---- texel reads -------------------------------------------------------------------------

void CCachedTexture::GetTexelColor(TColor* out, float u, float v, std::uint32_t level) {
    if (!out)
        return;
    // White is set first, so each early return below leaves a defined colour.
    out->SetPacked(0xFFFFFFFF);
    if (stagingSurfaces.empty())
        return;
    // The two smallest levels have no staging surface; a two-level copy reads its top level.
    if (levelCount > 1 && level + 2 >= levelCount)
        level = levelCount >= 3 ? levelCount - 3 : 0;
    // Covers single-level copies, which skip the step above: any level asked of them becomes 0.
    level = std::min<std::uint32_t>(level, static_cast<std::uint32_t>(stagingSurfaces.size()) - 1);
    Surface* surface = stagingSurfaces[level];
    if (!surface)
        return;
    const std::uint32_t w = surface->Width(), h = surface->Height();
    LockedRect locked;
    const Result r = surface->LockRect(locked, nullptr, lock::ReadOnly | lock::NoSysLock);
    if (Failed(r) || !locked.bits || w == 0 || h == 0) {
        DebugOutputString("CFixedTextureCache: Error in texture surface lock getting Texture Color!\n");
        DebugOutputString(D3DErrorText(r));
        // The lock may have succeeded and still be unusable, for example with no bits, and it must
        // then be undone before leaving.
        if (Succeeded(r))
            surface->UnlockRect();
        return;
    }
    const std::uint32_t x = Wrap(u, w), y = Wrap(v, h);
    const auto* bits = static_cast<const std::uint8_t*>(locked.bits);
    const Format f = surface->GetFormat();
    // DXT3 stores 4x4 texels in 16 bytes, and the pitch spans a row of blocks. Texel (10, 5) lies
    // in block row 1, 32 bytes in, at position (2, 1) of the block.
    if (f == Format::DXT3) {
        // The block holding the texel, decoded as the only block of a 4x4 level.
        const std::uint8_t* block = bits + static_cast<std::size_t>(y / 4) * locked.pitch + (x / 4) * 16;
        *out = DecodeDxt3Texel(block, 4, x % 4, y % 4);
    } else {
        std::uint32_t d[5] = {};
        DescribeD3DFormat(static_cast<std::uint32_t>(f), d);
        // A format with no described pixel layout leaves the white set at the start.
        if (d[0] != 0) {
            const std::uint32_t p = ReadPixel(bits + static_cast<std::size_t>(y) * locked.pitch + x * d[0], d[0]);
            out->r = ExtractChannel8(p, d[2]);
            out->g = ExtractChannel8(p, d[3]);
            out->b = ExtractChannel8(p, d[4]);
            // Formats without an alpha mask read as opaque.
            out->a = d[1] ? ExtractChannel8(p, d[1]) : 0xFF;
        }
    }
    surface->UnlockRect();
}
