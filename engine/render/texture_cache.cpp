/*
 * Keeps textures on the device in a pool of reusable slots, sorted into classes where class i
 * holds textures 2^i texels wide. BindTexture drives it: AddTexture builds a system-memory staging
 * copy of a bitmap, PlaceTexture picks a slot and FillMipLevels copies the matching levels into
 * it. Within a class the slots run from lowest to highest SlotScore, so index 0 is the one to
 * evict, and RebalanceSlot keeps that order. Tick advances the clock that decides expiry and lets
 * wanted textures climb to larger classes. Init must supply the device first; the slots are built
 * on first need and again after a flush.
 */
#include "engine/render/texture_cache.h"

#include "engine/core/debug.h"
#include "engine/core/settings.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/texture.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

using namespace platform::gfx;

namespace {

// The most recently constructed cache. The CCachedTexture destructor reaches the cache through it,
// so it must stay set until the copies are gone.
CFixedTextureCache* g_cache = nullptr;

constexpr std::uint32_t kStages = 8;
// The share of the free texture memory the slots may take (0x3F400003, a hair above 3/4).
constexpr float kMemoryFactor = 0.7500002f;

std::uint32_t BitCount(std::uint32_t v) {
    return static_cast<std::uint32_t>(std::popcount(v));
}

} // namespace

CFixedTextureCache* GetTextureCache() {
    return g_cache;
}

// A slot owns one reference to its device texture; the occupant is a plain pointer and is not
// released here.
TextureSlot::~TextureSlot() {
    if (texture)
        std::exchange(texture, nullptr)->Release();
}

CubeTarget::~CubeTarget() {
    if (texture)
        std::exchange(texture, nullptr)->Release();
}

// ---- device copies -----------------------------------------------------------------------

void CDDTexture::GetTexelColor(TColor* out, float, float, std::uint32_t) {
    if (out)
        out->SetPacked(0xFFFFFFFF);
}

// Requests made between two binds combine by maximum: 40 and then 200 texels give 200. BindTexture
// takes the result at the first bind of a time unit and resets it to 1.
void CCachedTexture::RequestDetail(float texels) {
    request = std::max(request, std::min(texels, 10000.0f));
}

// Gives up the level surfaces before the texture they belong to. Pointers and list are cleared, so
// a second call does nothing.
void CCachedTexture::ReleaseStaging() {
    for (Surface*& s : stagingSurfaces)
        if (s)
            std::exchange(s, nullptr)->Release();
    stagingSurfaces.clear();
    if (staging)
        std::exchange(staging, nullptr)->Release();
}

// RemoveTexture gets false because the object is already being destroyed. It also clears the
// texture pointer, so the check at the end matters when no cache exists any more.
CCachedTexture::~CCachedTexture() {
    if (g_cache)
        g_cache->RemoveTexture(this, false);
    ReleaseStaging();
    if (texture && texture->bitmap && texture->bitmap->deviceCopy == this)
        texture->bitmap->deviceCopy = nullptr;
}

// ---- the cache ---------------------------------------------------------------------------

CFixedTextureCache::CFixedTextureCache() {
    caps.maxTextureWidth = caps.maxTextureHeight = 256;
    g_cache = this;
}

// Both flushes refuse to run while busy is set, so it is cleared first. FlushHardware also returns
// early when no classes are built, hence the separate release of the special objects.
CFixedTextureCache::~CFixedTextureCache() {
    busy = 0;
    FlushAll();
    ReleaseSpecialObjects();
    if (g_cache == this)
        g_cache = nullptr;
}

bool CFixedTextureCache::Init(System* d3dObject, Device* deviceObject, std::uint32_t minimum, std::uint32_t maximum,
                              const std::vector<float>& quotas, const std::vector<std::uint32_t>& cubes) {
    // Flushed before the new device is stored, so the old slots are released while the old device
    // is still the current one.
    FlushAll();
    d3d = d3dObject;
    device = deviceObject;
    now = 0;
    expiryThreshold = 0;
    uploadsThisTick = uploadsTotal = movesThisTick = 0;
    busy = 0;
    expiryUnits = 4;
    moveLimit = 1000;
    caps = Caps{};
    if (device)
        device->GetDeviceCaps(caps);
    if (caps.maxTextureWidth == 0)
        caps.maxTextureWidth = 256;
    if (caps.maxTextureHeight == 0)
        caps.maxTextureHeight = caps.maxTextureWidth;

    customEntries.clear();
    // Needs the caps filled in above, since the class limit comes from maxTextureWidth. It runs
    // even without a device, so the quotas are kept when Init then returns false.
    SetCacheSize(minimum, maximum, quotas);
    cubeSizes = cubes;
    if (!device || !d3d)
        return false;

    DisplayMode mode;
    d3d->GetDisplayMode(0, mode);
    std::uint32_t described[5] = {};
    DescribeD3DFormat(static_cast<std::uint32_t>(mode.format), described);
    // In order of preference: the first format the adapter accepts for textures wins. A8R8G8B8 is
    // offered just on displays of 3 or more bytes per pixel at full texture detail. If every check
    // fails, A4R4G4B4 stands.
    std::vector<Format> candidates;
    if (caps.devCaps & caps::DevHwTransformAndLight)
        candidates.push_back(Format::DXT3);
    if (described[0] >= 3 && CurrentTextureDetail() == 1.0f)
        candidates.push_back(Format::A8R8G8B8);
    candidates.insert(candidates.end(), {Format::A4R4G4B4, Format::A1R5G5B5, Format::A8R3G3B2});
    standardFormat = Format::A4R4G4B4;
    for (Format f : candidates)
        if (Succeeded(d3d->CheckDeviceFormat(0, mode.format, 0, ResourceType::Texture, f))) {
            standardFormat = f;
            break;
        }

    // Below vertex shader 1.1 the limit is halved until it fits the display width or reaches 256:
    // 2048 on a 640-wide display goes through 1024 to 512.
    if ((caps.vertexShaderVersion & 0xFFFF) < 0x101)
        while (caps.maxTextureWidth > mode.width && caps.maxTextureWidth > 256)
            caps.maxTextureWidth /= 2;
    // The reported maximum is tested by really creating a texture of that size. Each failure
    // halves the limit, down to 256, which is accepted without a probe.
    while (caps.maxTextureWidth > 256) {
        if (Texture* probe = CreateDeviceTexture(standardFormat, caps.maxTextureWidth, true, true, false)) {
            probe->Release();
            break;
        }
        caps.maxTextureWidth /= 2;
        caps.maxTextureHeight /= 2;
        DebugPrintf("CFixedTextureCache: Reducing Max Texture Size to %d!\n", static_cast<int>(caps.maxTextureWidth));
    }
    // The limit may have shrunk since SetCacheSize trimmed the quotas, so they are trimmed again.
    // A width of 1024 allows 11 classes, 0 to 10.
    const std::size_t classLimit = Log2Floor(caps.maxTextureWidth) + 1;
    if (classQuotas.size() > classLimit)
        classQuotas.resize(classLimit);
    return true;
}

// Quotas are relative weights, one per class. Classes 0 and 1 (sides 1 and 2) are forced to zero
// because textures start at 4x4. With an unchanged class count the staging copies survive and just
// the slots go; otherwise the copies go too, since AddTexture derives their size and levelCount
// from the number of classes.
void CFixedTextureCache::SetCacheSize(std::uint32_t minimum, std::uint32_t maximum, const std::vector<float>& quotas) {
    minSlots = minimum;
    maxSlots = maximum;
    const std::size_t before = classQuotas.size();
    classQuotas = quotas;
    const std::size_t classLimit = Log2Floor(caps.maxTextureWidth) + 1;
    if (classQuotas.size() > classLimit)
        classQuotas.resize(classLimit);
    if (classQuotas.size() < 2)
        classQuotas.resize(2, 0.0f);
    classQuotas[0] = classQuotas[1] = 0.0f;
    if (classQuotas.size() == before) {
        FlushHardware();
    } else {
        DebugOutputString("CFixedTextureCache: Changing Maximum Cache Size - Flushing All Textures!\n");
        FlushAll();
    }
}

// Returns a reference the caller owns, or null on failure. A mip-mapped 256 texture gets 8 - 1 = 7
// levels, 256 down to 4; sizes below 8 get one level. A size under 4 is reported but still
// attempted.
Texture* CFixedTextureCache::CreateDeviceTexture(Format format, std::uint32_t size, bool mipmapped, bool videoMemory,
                                                 bool renderTarget) {
    if (size < 4)
        DebugOutputString("Too Small Size!!!\n");
    if (!device)
        return nullptr;
    // The chain stops at 4x4.
    const std::uint32_t levels = mipmapped && size >= 8 ? Log2Floor(size) - 1 : 1;
    Texture* texture = nullptr;
    if (Failed(device->CreateTexture(size, size, levels, renderTarget ? usage::RenderTarget : 0, format,
                                     videoMemory ? Pool::Default : Pool::SystemMem, &texture)) ||
        !texture) {
        DebugPrintf("TextureSize = %d\n", static_cast<int>(size));
        return nullptr;
    }
    return texture;
}

// ---- building ----------------------------------------------------------------------------

void CFixedTextureCache::BuildHardwareCache() {
    if (!device)
        return;
    // Built first, so that whatever memory they take is already missing from the free figure
    // BuildStandardSlots reads.
    BuildSpecialObjects();
    BuildStandardSlots();
    PrintRatioReport();
}

void CFixedTextureCache::BuildStandardSlots() {
    slotClasses.clear();
    const float avail = static_cast<float>(device->GetAvailableTextureMem());
    std::uint32_t described[5] = {};
    DescribeD3DFormat(static_cast<std::uint32_t>(standardFormat), described);
    const std::uint32_t bytes = std::max<std::uint32_t>(described[0], 1);
    DebugPrintf("Texture Pixel Size: %d bytes.\n", static_cast<int>(bytes));

    std::size_t n = classQuotas.size();
    float scale = 0.0f;
    // With four quotas or fewer the scale stays 0: the classes exist but receive no slots, and
    // ChooseClass then finds nothing.
    if (n > 4) {
        for (;;) {
            // Solves for the scale that turns weights into slot counts. At 2 bytes per pixel,
            // quota 8 for class 7 and 4 for class 8 total 262144 + 524288 = 786432 bytes; 32 MB
            // free gives a scale of about 32, so 256 and 128 slots. With maxSlots at 192 the scale
            // is halved, giving 128 and 64. Just level 0 is counted; a mip chain adds about a
            // third, which kMemoryFactor leaves room for.
            float total = 0.0f;
            for (std::size_t i = 0; i < n; ++i)
                total += static_cast<float>(1ull << (2 * i)) * static_cast<float>(bytes) * classQuotas[i];
            scale = total > 0.0f ? avail / total * kMemoryFactor : 0.0f;
            std::uint32_t count = 0;
            for (std::size_t i = 0; i < n; ++i)
                count = static_cast<std::uint32_t>(static_cast<float>(count) + scale * classQuotas[i]);
            if (count < minSlots) {
                // Fewer, smaller classes; at 4 the last scale stands.
                --n;
                if (n > 4)
                    continue;
            } else if (count > maxSlots) {
                scale *= static_cast<float>(maxSlots) / static_cast<float>(count);
            }
            break;
        }
    }
    slotClasses.resize(n);
    // Set even if no slot can be created below, so that callers do not repeat the build on every
    // bind; a flush resets it.
    classesBuilt = true;

    std::vector<std::uint32_t> budget(n);
    for (std::size_t i = 0; i < n; ++i)
        budget[i] = static_cast<std::uint32_t>(scale * classQuotas[i]);
    // Round robin from the largest class down, so that a memory shortfall hits every class.
    bool created = true;
    while (created) {
        created = false;
        for (std::size_t i = n; i-- > 0;) {
            if (budget[i] == 0)
                continue;
            // Spent before the attempt, so a failing class cannot keep the loop alive. A failure
            // ends the current pass; another pass follows if a larger class still got a slot in
            // this one.
            --budget[i];
            Texture* texture = CreateDeviceTexture(standardFormat, 1u << i, true, true, false);
            if (!texture)
                break;
            auto slot = std::make_unique<TextureSlot>();
            slot->texture = texture;
            // The inverse of the side, so that SlotScore measures wanted texels per texel of slot
            // width.
            slot->weight = 1.0f / static_cast<float>(1u << i);
            slotClasses[i].push_back(std::move(slot));
            created = true;
        }
    }
}

void CFixedTextureCache::PrintRatioReport() const {
    // Filled with the bytes per pixel, then the alpha, red, green and blue masks; counting mask
    // bits gives the digits of a name such as A4R4G4B4.
    std::uint32_t masks[5] = {};
    DescribeD3DFormat(static_cast<std::uint32_t>(standardFormat), masks);
    DebugOutputString("CFixedTextureCache - Cache Ratio Report:\n");
    DebugOutputString("----------------------------------------\n");
    DebugPrintf("Standard Format: A%dR%dG%dB%d\n", static_cast<int>(BitCount(masks[1])),
                static_cast<int>(BitCount(masks[2])), static_cast<int>(BitCount(masks[3])),
                static_cast<int>(BitCount(masks[4])));
    DebugOutputString("Standard Ratio: ( ");
    std::size_t total = 0;
    for (const auto& cls : slotClasses) {
        DebugPrintf("%d ", static_cast<int>(cls.size()));
        total += cls.size();
    }
    DebugPrintf(")\nTotal Standard Textures: %d\n", static_cast<int>(total));
    std::vector<int> custom(slotClasses.size());
    // Entries wider than the largest built class are left out of the per-class counts but still
    // appear in the total.
    for (const CustomEntry& e : customEntries) {
        const std::uint32_t c = Log2Floor(e.width);
        if (c < custom.size())
            ++custom[c];
    }
    DebugOutputString("Custom Count: ( ");
    for (int count : custom)
        DebugPrintf("%d ", count);
    DebugPrintf(")\nTotal Custom Textures: %d\n\n", static_cast<int>(customEntries.size()));
}

// ---- time and scores ---------------------------------------------------------------------

void CFixedTextureCache::UnbindStages() {
    // The device holds a reference to each bound texture, so a slot's texture would outlive its
    // release if it stayed bound.
    if (device)
        for (std::uint32_t stage = 0; stage < kStages; ++stage)
            device->SetTexture(stage, nullptr);
}

void CFixedTextureCache::Tick(std::uint32_t milliseconds) {
    uploadsTotal += uploadsThisTick;
    uploadsThisTick = 0;
    movesThisTick = 0;
    const std::uint32_t before = now;
    // Time is counted in units of 2^timeShift milliseconds. With expiryUnits at 4, unit 10 gives a
    // threshold of 6: a texture last used in unit 6 still counts, one from unit 5 has expired.
    now = milliseconds >> timeShift;
    // Held at 0 over the first units: a wrapped threshold would expire every texture at start.
    expiryThreshold = now > expiryUnits ? now - expiryUnits : 0;
    UnbindStages();
    if (now != before) {
        // Demotion goes first, so that expired textures have moved toward the front, where
        // promotion looks for victims. Within one time unit neither pass runs again.
        DemotionPass();
        PromotionPass();
    }
    ++tickCount;
}

// Empty slots score -1 and expired ones 0, so they sort ahead of live textures. A 256 slot whose
// texture wants 64 texels scores 0.25; wanting 300 with a size of 256 it scores 1.
float CFixedTextureCache::SlotScore(const TextureSlot* slot) const {
    const CCachedTexture* t = slot ? slot->occupant : nullptr;
    if (!t)
        return -1.0f;
    if (t->lastUse < expiryThreshold)
        return 0.0f;
    return slot->weight * std::min(static_cast<float>(t->size), t->detail);
}

void CFixedTextureCache::DemotionPass() {
    for (std::size_t c = 0; c < slotClasses.size(); ++c)
        for (std::size_t s = 0; s < slotClasses[c].size(); ++s) {
            const CCachedTexture* t = slotClasses[c][s]->occupant;
            if (t && t->lastUse < expiryThreshold)
                RebalanceSlot(static_cast<std::int32_t>(c), static_cast<std::int32_t>(s), false);
        }
}

void CFixedTextureCache::PromotionPass() {
    // The larger classes settle before the smaller ones try to move up into them. Each class is
    // walked from its best slot, as RebalanceSlot promotes from the last position.
    for (std::size_t c = slotClasses.size(); c-- > 0;) {
        for (std::size_t s = slotClasses[c].size(); s-- > 0;) {
            // Each arrival at this position gets its chance too; the bound only guards the loop.
            std::size_t guard = slotClasses[c].size() + 2;
            const TextureSlot* record = nullptr;
            do {
                if (!classesBuilt || c >= slotClasses.size() || s >= slotClasses[c].size())
                    return;
                record = slotClasses[c][s].get();
                // False means the slots were rebuilt during a failed load, so this walk's
                // positions no longer mean anything and the pass stops.
                if (!RebalanceSlot(static_cast<std::int32_t>(c), static_cast<std::int32_t>(s), true))
                    return;
            } while (--guard > 0 && classesBuilt && s < slotClasses[c].size() && slotClasses[c][s].get() != record);
        }
    }
}

// Moves one slot to its sorted place and, if promote is set, lets its texture trade places with
// the cheapest slot one class up, repeating as far as it can climb. False means a load failed and
// the hardware cache was flushed: slot pointers and positions held by the caller are then dead.
bool CFixedTextureCache::RebalanceSlot(std::int32_t c, std::int32_t s, bool promote) {
    if (slotClasses.empty())
        return true;
    for (;;) {
        c = std::min<std::int32_t>(c, static_cast<std::int32_t>(slotClasses.size()) - 1);
        auto& cls = slotClasses[static_cast<std::size_t>(c)];
        if (s < 0 || static_cast<std::size_t>(s) >= cls.size())
            return true;
        // Exchanges the slot records, not the pixels on the device. Both occupants get their new
        // slotIndex, without which FindEntry would return another texture's slot.
        const auto swapWith = [&](std::int32_t other) {
            std::swap(cls[static_cast<std::size_t>(s)], cls[static_cast<std::size_t>(other)]);
            if (CCachedTexture* t = cls[static_cast<std::size_t>(s)]->occupant)
                t->slotIndex = s;
            if (CCachedTexture* t = cls[static_cast<std::size_t>(other)]->occupant)
                t->slotIndex = other;
            s = other;
        };
        const std::int32_t last = static_cast<std::int32_t>(cls.size()) - 1;
        const float score = SlotScore(cls[static_cast<std::size_t>(s)].get());
        while (s < last && SlotScore(cls[static_cast<std::size_t>(s + 1)].get()) < score)
            swapWith(s + 1);
        while (s > 0 && SlotScore(cls[static_cast<std::size_t>(s - 1)].get()) > score)
            swapWith(s - 1);
        // The best slot of the class is the one candidate for promotion, and just when its texture
        // wants more than half the slot's width.
        if (!promote || s != last || !(score > 0.5f))
            return true;
        TextureSlot* slot = cls[static_cast<std::size_t>(s)].get();
        CCachedTexture* a = slot->occupant;
        const std::size_t up = static_cast<std::size_t>(c) + 1;
        // A texture has levels for classes 0 to levelCount - 1, so a 256 texture with 9 levels
        // stops at class 8.
        if (!a || up >= slotClasses.size() || up >= a->levelCount || slotClasses[up].empty())
            return true;
        TextureSlot* victim = slotClasses[up][0].get();
        CCachedTexture* b = victim->occupant;
        // A texture's score halves when its slot doubles in width, so the victim's score is
        // doubled for a fair comparison. A texture scoring 2.0 at 128 would score 1.0 at 256 and
        // displaces one scoring 0.375 there. An occupant used in this tick stays.
        if (!(2.0f * SlotScore(victim) < score) || movesThisTick >= moveLimit || (b && UsedThisTick(b)))
            return true;
        ++movesThisTick;
        // Both textures are detached before either is loaded, since LoadEntry treats a texture
        // that still has a slotIndex as already placed. The displaced one takes the smaller slot
        // if recently used, otherwise it goes without a slot.
        ReleaseEntry(slot);
        if (b) {
            const bool keep = RecentlyUsed(b);
            ReleaseEntry(victim);
            if (keep && !LoadEntry(b, slot, c, s))
                return false;
        }
        if (!LoadEntry(a, victim, static_cast<std::int32_t>(up), 0))
            return false;
        // The smaller slot now holds the displaced texture or nothing, so it is sorted again
        // before the loop follows the promoted texture upward.
        RebalanceSlot(c, s, false);
        c = static_cast<std::int32_t>(up);
        s = 0;
    }
}

// ---- slots -------------------------------------------------------------------------------

void CFixedTextureCache::ReleaseEntry(TextureSlot* slot) {
    // Detaches the occupant but leaves the device texture in the slot for the next one. The class
    // order is not restored here; that is the caller's task.
    if (!slot)
        return;
    if (device && slot->texture) {
        BaseTexture* bound = nullptr;
        device->GetTexture(0, &bound);
        if (bound) {
            if (bound == slot->texture)
                device->SetTexture(0, nullptr);
            // GetTexture added a reference to the bound texture, which has to be given back
            // whether or not it was this slot's.
            bound->Release();
        }
    }
    if (CCachedTexture* t = slot->occupant) {
        if (!t->IsCustom())
            t->sizeClass = -1;
        t->slotIndex = -1;
    }
    slot->occupant = nullptr;
}

// Puts t into the slot and copies its levels. c and index must be the slot's real position, as
// FindEntry relies on them later. After a failed recreation the slots have been flushed and
// rebuilt, so the slot pointer passed in must not be used again.
bool CFixedTextureCache::LoadEntry(CCachedTexture* t, TextureSlot* slot, std::int32_t c, std::int32_t index) {
    if (!t || !slot)
        return false;
    ReleaseEntry(slot);
    // A texture still placed elsewhere is detached first, so that two slots do not name the same
    // occupant.
    if (t->slotIndex != -1) {
        DebugOutputString("\nCTextureCache: cached texture already loaded!\n");
        ReleaseEntry(FindEntry(t));
    }
    if (!slot->texture || slot->texture->GetFormat() != t->format) {
        DebugOutputString("Unmatching formats - recreating texture entry.\n");
        DebugPrintf("%i ChosenPixelFromat, %i texture format\n", static_cast<int>(t->format),
                    static_cast<int>(slot->texture ? slot->texture->GetFormat() : Format::Unknown));
        if (slot->texture)
            std::exchange(slot->texture, nullptr)->Release();
        slot->texture = CreateDeviceTexture(t->format, 1u << c, t->levelCount > 1, true, false);
        if (!slot->texture) {
            DebugOutputString("Unexpexted error in Surface Recreation! Rebuilding Hardware Cache List!\n");
            // The flush refuses to run while BindTexture has busy set, so the flag is lowered for
            // the rebuild and then restored.
            const std::uint8_t wasBusy = busy;
            busy = 0;
            FlushHardware();
            BuildHardwareCache();
            busy = wasBusy;
            return false;
        }
    }
    slot->occupant = t;
    t->sizeClass = c;
    t->slotIndex = index;
    FillMipLevels(slot, c);
    return true;
}

void CFixedTextureCache::FillMipLevels(TextureSlot* slot, std::int32_t c) {
    ++uploadsThisTick;
    CCachedTexture* t = slot ? slot->occupant : nullptr;
    if (!t || !slot->texture || !device)
        return;
    // Skips staging levels larger than the slot. A 256 texture with 9 levels going into class 7
    // starts at 9 - 7 - 1 = 1, its 128 level. A single-level texture starts at 0.
    const std::int64_t first = t->levelCount == 1 ? 0 : static_cast<std::int64_t>(t->levelCount) - c - 1;
    for (std::uint32_t i = 0; i < slot->texture->LevelCount(); ++i) {
        const std::int64_t level = first + i;
        Surface* from = level >= 0 && level < static_cast<std::int64_t>(t->stagingSurfaces.size())
                            ? t->stagingSurfaces[static_cast<std::size_t>(level)]
                            : nullptr;
        if (!from) {
            DebugOutputString("\nError in mipmap filling!\n");
            continue;
        }
        Surface* to = nullptr;
        if (Failed(slot->texture->GetSurfaceLevel(i, &to)))
            continue;
        const Result r = device->CopyRects(from, nullptr, 0, to, nullptr);
        if (Failed(r)) {
            DebugOutputString("CFixedTextureCache: Error in surface blt!\n");
            DebugOutputString(D3DErrorText(r));
        }
        to->Release();
    }
}

// Standard textures are found by their recorded class and index, checked against the current
// bounds; custom ones must also still be the occupant of their entry. Null means the texture has
// no slot now.
TextureSlot* CFixedTextureCache::FindEntry(CCachedTexture* t) {
    if (!t)
        return nullptr;
    if (!t->IsCustom()) {
        if (t->slotIndex == -1 || t->sizeClass < 0 || slotClasses.empty())
            return nullptr;
        const auto c = static_cast<std::size_t>(t->sizeClass);
        const auto s = static_cast<std::size_t>(t->slotIndex);
        if (c >= slotClasses.size() || s >= slotClasses[c].size())
            return nullptr;
        return slotClasses[c][s].get();
    }
    const auto index = static_cast<std::size_t>(t->customIndex);
    if (index < customEntries.size() && customEntries[index].holder && customEntries[index].holder->occupant == t)
        return customEntries[index].holder.get();
    return nullptr;
}

std::int32_t CFixedTextureCache::ChooseClass(CCachedTexture* t) {
    if (!t || t->levelCount == 0)
        return -1;
    std::int32_t c;
    // Takes the smallest class that covers the wanted detail, up to the texture's largest level.
    // For a 256 texture, detail 100 gives k = 6, and 64 < 100 raises it to class 7; detail 64
    // stays at class 6.
    if (static_cast<float>(t->size) <= t->detail) {
        c = static_cast<std::int32_t>(t->levelCount) - 1;
    } else {
        const std::int32_t k = static_cast<std::int32_t>(Log2Floor(static_cast<std::uint32_t>(t->detail)));
        c = static_cast<float>(1u << k) < t->detail ? k + 1 : k;
        c = std::min(c, static_cast<std::int32_t>(t->levelCount) - 1);
    }
    if (slotClasses.empty())
        return -1;
    const std::int32_t last = static_cast<std::int32_t>(slotClasses.size()) - 1;
    c = std::min(c, last);
    // An empty class is passed over for a larger one, as long as the texture is bigger than the
    // class side.
    while (slotClasses[static_cast<std::size_t>(c)].empty() && (1u << c) < t->size && c < last)
        ++c;
    if (slotClasses[static_cast<std::size_t>(c)].empty())
        return -1;
    // The score the texture would have in class c. It must beat the weakest slot there, or the
    // search drops a class and the score doubles: detail 100 gives 0.78 in class 7 and 1.56 in
    // class 6. A victim used in this tick sets a bar of twice w, which w cannot pass. When the
    // class below is empty or there is none, c is taken regardless.
    float w = t->detail / static_cast<float>(1u << c);
    for (;;) {
        const TextureSlot* victim = slotClasses[static_cast<std::size_t>(c)][0].get();
        const float bar = victim->occupant && UsedThisTick(victim->occupant) ? 2.0f * w : SlotScore(victim);
        if (w > bar)
            return c;
        if (c > 0 && !slotClasses[static_cast<std::size_t>(c) - 1].empty()) {
            --c;
            w *= 2.0f;
            continue;
        }
        return c;
    }
}

TextureSlot* CFixedTextureCache::PlaceTexture(CCachedTexture* copy) {
    if (!copy || !device)
        return nullptr;
    // A flush of the hardware leaves the staging copies alive, so a copy can arrive here when no
    // slots exist.
    if (!classesBuilt)
        BuildHardwareCache();
    if (copy->IsCustom())
        return PlaceCustom(copy);
    std::int32_t c = ChooseClass(copy);
    if (c < 0)
        return nullptr;
    // The slot of the texture asked for, returned after the displaced ones have been moved.
    // Sorting moves the owning pointers and not the slots, so the address stays valid.
    TextureSlot* first = nullptr;
    CCachedTexture* t = copy;
    for (;;) {
        TextureSlot* slot = slotClasses[static_cast<std::size_t>(c)][0].get();
        if (!first)
            first = slot;
        // Read before LoadEntry, which detaches the occupant.
        CCachedTexture* displaced = slot->occupant && RecentlyUsed(slot->occupant) ? slot->occupant : nullptr;
        if (!LoadEntry(t, slot, c, 0))
            return nullptr;
        RebalanceSlot(c, 0, false);
        // A texture still in use moves one class down rather than losing its slot.
        if (displaced && c > 0 && !slotClasses[static_cast<std::size_t>(c) - 1].empty()) {
            DebugPrintf("Tex%d--; ", static_cast<int>(c));
            t = displaced;
            --c;
            continue;
        }
        return first;
    }
}

// ---- textures ----------------------------------------------------------------------------

CCachedTexture* CFixedTextureCache::AddTexture(CTexture* tex) {
    if (!device || !tex || !tex->bitmap)
        return nullptr;
    if (!classesBuilt)
        BuildHardwareCache();
    CTextureBitmap* bitmap = tex->bitmap;
    // Unloaded pixels are brought back from the source. The bitmap pointer is fetched again
    // afterwards instead of being carried across the load.
    if (!bitmap->HasPixels())
        tex->Load(nullptr, true);
    bitmap = tex->bitmap;
    if (!bitmap || bitmap->width != bitmap->height || bitmap->width < 4) {
        DebugOutputString("TextureCache: Texture must be at least 4x4 square!\n");
        return nullptr;
    }
    const auto classes = static_cast<std::uint32_t>(slotClasses.size());
    if (classes == 0)
        return nullptr;
    auto* copy = new CCachedTexture;
    cachedTextures.push_back(copy);
    // The copy hangs on the bitmap, so textures that share a bitmap share one device copy. The
    // cache's list is what owns it; this is a plain back pointer.
    bitmap->deviceCopy = copy;
    copy->texture = tex;
    // Both size and level count are capped by the classes that exist. With 9 classes a 1024
    // bitmap, which has 11 levels, gets 9 levels and a size of 256.
    copy->levelCount = std::min(classes, bitmap->log2Width + 1);
    copy->format = standardFormat;
    copy->size = std::min({bitmap->width, bitmap->height, 1u << (classes - 1)});
    // Detail starts at the full size, so the first placement aims for the largest class the
    // texture can fill.
    copy->request = copy->lastRequest = copy->detail = static_cast<float>(copy->size);
    copy->staging = CreateDeviceTexture(copy->format, copy->size, copy->levelCount != 1, false, false);
    // One entry per level down to 1x1, but the device chain stops at 4x4, so the smallest entries
    // of a mip-mapped texture stay null.
    copy->stagingSurfaces.assign(copy->levelCount, nullptr);
    if (copy->staging)
        for (std::uint32_t i = 0; i < copy->staging->LevelCount() && i < copy->levelCount; ++i) {
            Surface* s = nullptr;
            if (Failed(copy->staging->GetSurfaceLevel(i, &s)))
                continue;
            copy->stagingSurfaces[i] = s;
            if (bitmap->HasPixels())
                UploadTexture(s, tex, copy->format);
        }
    // Once staging has been filled the pixels can go, provided a source exists to reload them from
    // and the bitmap does not ask to keep them.
    if (tex->source.set && !(bitmap->propertyFlags & bmpflag::kKeepPixels))
        tex->UnloadPixels();
    bitmap->propertyFlags &= ~bmpflag::kDirty;
    return copy;
}

// Prepares the staging copy ahead of use; a slot is assigned at the first BindTexture.
void CFixedTextureCache::MakeResident(CTexture* tex) {
    if (tex && tex->bitmap && !tex->bitmap->deviceCopy)
        AddTexture(tex);
}

Texture* CFixedTextureCache::BindTexture(CTexture* tex) {
    if (!tex || (tex->flags & texflag::kNoImage) || !tex->bitmap || !device)
        return nullptr;
    // Blocks flushes while slot pointers are in use here; each way out of the function has to
    // clear it again.
    busy = 1;
    CCachedTexture* copy = tex->bitmap->deviceCopy;
    if (!copy)
        copy = AddTexture(tex);
    if (!copy) {
        busy = 0;
        return nullptr;
    }
    bool firstBind = false;
    // At the first bind of a time unit, the detail requested since the last such bind becomes the
    // current one. Later binds in the same unit leave score and position alone.
    if (!copy->IsCustom() && copy->lastUse != now) {
        firstBind = true;
        copy->lastRequest = copy->request;
        copy->request = 1.0f;
        copy->lastUse = now;
        copy->detail = std::max(1.0f, copy->lastRequest);
    }
    TextureSlot* slot = FindEntry(copy);
    if (slot && firstBind) {
        if (!RebalanceSlot(copy->sizeClass, copy->slotIndex, true)) {
            busy = 0;
            return nullptr;
        }
        // Promotion may have loaded the texture into a different slot, so the one found before is
        // stale.
        slot = FindEntry(copy);
    }
    if (!slot)
        slot = PlaceTexture(copy);
    CTextureBitmap* bitmap = tex->bitmap;
    // The staging surfaces are refilled before the slot, because FillMipLevels copies from them
    // and not from the bitmap.
    if (slot && bitmap && (bitmap->propertyFlags & bmpflag::kDirty)) {
        if (bitmap->HasPixels())
            for (Surface* s : copy->stagingSurfaces)
                if (s)
                    UploadTexture(s, tex, copy->format);
        FillMipLevels(slot, copy->sizeClass);
        bitmap->propertyFlags &= ~bmpflag::kDirty;
    }
    busy = 0;
    return slot ? slot->texture : nullptr;
}

void CFixedTextureCache::UnplaceTexture(CCachedTexture* t) {
    if (!t)
        return;
    if (t->IsCustom()) {
        UnlinkCustom(t);
        return;
    }
    if (TextureSlot* slot = FindEntry(t)) {
        // Saved first, since ReleaseEntry resets both. The emptied slot is then sorted toward the
        // front, where the next placement looks.
        const std::int32_t c = t->sizeClass, s = t->slotIndex;
        ReleaseEntry(slot);
        RebalanceSlot(c, s, false);
    }
}

// Cuts the copy's links to slot, bitmap and list before deleting it. The destructor calls back in
// here with deleteIt false and by then finds nothing left to undo.
void CFixedTextureCache::RemoveTexture(CCachedTexture* t, bool deleteIt) {
    if (!t)
        return;
    UnplaceTexture(t);
    t->ReleaseStaging();
    if (t->texture && t->texture->bitmap && t->texture->bitmap->deviceCopy == t)
        t->texture->bitmap->deviceCopy = nullptr;
    t->texture = nullptr;
    std::erase(cachedTextures, t);
    if (deleteIt)
        delete t;
}

// ---- flushes -----------------------------------------------------------------------------

void CFixedTextureCache::FlushHardware() {
    if (busy) {
        DebugOutputString("CFixedTextureCache: error! Trying to flush textures during critical op!\n");
        return;
    }
    if (!device || !classesBuilt)
        return;
    UnbindStages();
    DebugOutputString("CFixedTextureCache: Flushing All Textures From Hardware!\n");
    // Occupants are detached before the slots are destroyed, so that no copy keeps a class and
    // index into the old list. The copies and their staging stay and can be placed again without
    // loading pixels.
    for (auto& cls : slotClasses)
        for (auto& slot : cls)
            ReleaseEntry(slot.get());
    slotClasses.clear();
    classesBuilt = false;
    ReleaseSpecialObjects();
}

void CFixedTextureCache::FlushAll() {
    if (busy) {
        DebugOutputString("CFixedTextureCache: error! Trying to flush textures during critical op!\n");
        return;
    }
    FlushHardware();
    // RemoveTexture erases the entry it is given, which is what shortens the list and ends the
    // loop.
    while (!cachedTextures.empty())
        RemoveTexture(cachedTextures.back(), true);
}
