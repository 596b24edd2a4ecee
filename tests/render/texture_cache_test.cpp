// The texture cache on an offscreen device with small texture memory and formats taken away:
// the standard format, the slot builder, placement, the time units, flushes, custom entries,
// uploads into the staging copy and texel reads from it.

#include "engine/core/settings.h"
#include "engine/render/d3d_device_context.h"
#include "engine/render/texture.h"
#include "engine/render/texture_cache.h"
#include "platform/debug/debug.h"
#include "platform/gfx/device.h"
#include "tests/render/solid_texture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace platform::gfx;

namespace {

// Entry c is the share of size class c, whose slots are 2^c texels wide, so nine classes end at
// 256. Classes 0 and 1 get nothing because standard textures below 4x4 are refused.
const std::vector<float> kNineClasses = {0, 0, 4, 4, 4, 4, 4, 4, 4};

// An offscreen device and a cache on it. Textures are declared before the cache so that they
// outlive the copies it holds of them.
struct CacheRig {
    // Members are destroyed in reverse order, so the system and the device, declared first, are
    // still there when the textures go.
    Ref<System> sys;
    Ref<Device> dev;
    std::vector<std::unique_ptr<CTexture>> textures;
    std::unique_ptr<CFixedTextureCache> cache;

    explicit CacheRig(const SystemConfig& config = {}, std::uint32_t minSlots = 0, std::uint32_t maxSlots = 40,
                      const std::vector<float>& quotas = kNineClasses, std::vector<std::uint32_t> cubes = {}) {
        sys = System::Create(config);
        PresentParameters pp;
        pp.backBufferWidth = 64;
        pp.backBufferHeight = 64;
        // Only the full profile is asked for hardware vertex processing; the other profiles get a
        // software device.
        const std::uint32_t processing =
            config.profile == CapsProfile::Full ? create::HardwareVertexProcessing : create::SoftwareVertexProcessing;
        // A gtest fatal assertion returns from its function, which a constructor does not allow,
        // so a failure here is recorded and construction goes on.
        EXPECT_EQ(sys->CreateDevice(0, nullptr, processing, pp, dev.Out()), Result::Ok);
        cache = std::make_unique<CFixedTextureCache>();
        cache->Init(sys.Get(), dev.Get(), minSlots, maxSlots, quotas, cubes);
    }
    ~CacheRig() { cache.reset(); }
    // The rig owns the texture. The returned pointer stays valid when the vector grows, because
    // only the owning pointers move.
    CTexture* Add(std::uint32_t size, std::uint32_t argb = 0xFF808080, bool alpha = false) {
        textures.push_back(SolidTexture(size, argb, alpha ? bmpflag::kAlphaPartial : 0));
        return textures.back().get();
    }
    // The copy hangs on the bitmap and not on the texture, so textures that share a bitmap give
    // the same answer here.
    CCachedTexture* Copy(const CTexture* t) const { return t->bitmap->deviceCopy; }
    // A class that has not been built counts as empty, so this can be called before the first bind
    // or after a flush.
    std::size_t SlotCount(std::size_t c) const {
        return c < cache->slotClasses.size() ? cache->slotClasses[c].size() : 0;
    }
};

SystemConfig Config(CapsProfile profile, std::uint64_t memory = 256ull << 20, std::vector<Format> disabled = {}) {
    SystemConfig c;
    c.profile = profile;
    c.textureMemory = memory;
    c.disabledFormats = std::move(disabled);
    return c;
}

// Settings with a texture detail for the length of a test.
struct Detail {
    // The settings object is a member, so the installed pointer is good for exactly this object's
    // life. Declare it before the CacheRig: the cache picks its standard format during Init. The
    // destructor installs null and not an earlier instance, so two of these must not be nested.
    CSettings settings;
    explicit Detail(float detail) {
        settings.display.textureDetail = detail;
        SetSettingsInstance(&settings);
    }
    ~Detail() { SetSettingsInstance(nullptr); }
};

} // namespace

TEST(GlTextureCacheInit, StandardFormatAndLargestSizeFollowProfileDetailAndMemory) {
    struct Case {
        const char* name;
        SystemConfig config;
        float detail;
        Format format;
        std::uint32_t maxSize;
        bool probeShrinks = false;
    } cases[] = {
        {"full: DXT3", Config(CapsProfile::Full), 1.0f, Format::DXT3, 4096},
        {"full without DXT3", Config(CapsProfile::Full, 256ull << 20, {Format::DXT3}), 1.0f, Format::A8R8G8B8, 4096},
        // Without vertex shaders the size is halved while above the 1920-wide desktop.
        {"basic at full detail", Config(CapsProfile::Basic), 1.0f, Format::A8R8G8B8, 1024},
        {"basic below full detail", Config(CapsProfile::Basic), 0.99f, Format::A4R4G4B4, 1024},
        {"basic without 4-4-4-4", Config(CapsProfile::Basic, 256ull << 20, {Format::A4R4G4B4}), 0.5f, Format::A1R5G5B5,
         1024},
        {"nothing offered",
         Config(CapsProfile::Basic, 256ull << 20,
                {Format::A8R8G8B8, Format::A4R4G4B4, Format::A1R5G5B5, Format::A8R3G3B2}),
         1.0f, Format::A4R4G4B4, 256, true},
        // 4 MB hold no mip-mapped 4-byte texture above 512.
        {"small memory", Config(CapsProfile::Full, 4ull << 20, {Format::DXT3}), 1.0f, Format::A8R8G8B8, 512, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Detail detail(c.detail);
        // Capturing starts before the rig is built, because the size probe logs its message from
        // Init.
        platform::DebugCapture log;
        CacheRig rig(c.config, 0, 40, {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
        // With all four formats disabled the cache still names A4R4G4B4, and its largest size ends
        // at 256.
        EXPECT_EQ(rig.cache->standardFormat, c.format);
        EXPECT_EQ(rig.cache->MaxTextureSize(), c.maxSize);
        // The twelve quotas given reach up to 2048 texels and are cut to the classes the device
        // can hold: a maximum of 1024 leaves 10 + 1 = 11, 256 leaves 9, and 4096 keeps all 12.
        EXPECT_EQ(rig.cache->classQuotas.size(), std::min<std::size_t>(12, Log2Floor(c.maxSize) + 1));
        // In the small-memory case a 1024 texture at 4 bytes a texel takes the whole 4 MB for its
        // top level alone, while a 512 one takes about 1.33 MB with its mips.
        EXPECT_EQ(log.Contains("CFixedTextureCache: Reducing Max Texture Size to "), c.probeShrinks);
        EXPECT_FALSE(rig.cache->HasClasses()); // slots come with the first texture
    }
    {
        SCOPED_TRACE("16-bit desktop");
        SystemConfig config = Config(CapsProfile::Basic);
        // The same profile and detail give A8R8G8B8 in the table above, so the 16-bit desktop
        // format is what changes the result.
        config.desktopMode = DisplayMode{1024, 768, 60, Format::R5G6B5};
        Detail detail(1.0f);
        CacheRig rig(config);
        EXPECT_EQ(rig.cache->standardFormat, Format::A4R4G4B4);
    }
}

TEST(GlTextureCacheSlots, TheBuilderSizesClassesFromMemoryAndBounds) {
    Detail detail(1.0f); // A8R8G8B8 on the basic profile: 4 bytes a texel
    {
        SCOPED_TRACE("four classes or fewer: no slots, no texture");
        // The quotas for classes 2 and 3 are not zero, which shows that the empty slot lists come
        // from the low class count and not from the quotas.
        CacheRig rig(Config(CapsProfile::Basic), 0, 400, {0, 0, 50, 50});
        CTexture* t = rig.Add(8);
        EXPECT_EQ(rig.cache->BindTexture(t), nullptr);
        ASSERT_TRUE(rig.cache->HasClasses());
        EXPECT_EQ(rig.cache->ClassCount(), 4u);
        for (std::size_t c = 0; c < 4; ++c)
            EXPECT_EQ(rig.SlotCount(c), 0u);
        EXPECT_NE(rig.Copy(t), nullptr); // the staging copy exists; only the slot is missing
    }
    {
        SCOPED_TRACE("too few slots even for five classes: four, at the scale for five");
        // A minimum of 100000 slots cannot be met in 1 MB, so the builder keeps dropping the
        // largest class until it reaches four.
        CacheRig rig(Config(CapsProfile::Basic, 1u << 20), 100000, 200000, {0, 0, 10, 10, 10, 10, 10});
        // Read before the build, so that the figure is the memory the builder starts from, with no
        // slots made yet.
        const float avail = float(rig.dev->GetAvailableTextureMem());
        rig.cache->BuildHardwareCache();
        ASSERT_EQ(rig.cache->ClassCount(), 4u);
        // Bytes for one full set of quotas over the 4x4, 8x8 and 16x16 classes: 336 texels * 4
        // bytes * 10 slots = 13440. If 1048576 bytes are available, that gives 1048576 / 13440 *
        // 0.75 * 10, or 585 slots a class. Scaling for the two remaining classes alone would give
        // 2457, which the last check rules out.
        const float total5 = (16.0f + 64.0f + 256.0f) * 4.0f * 10.0f;
        const auto expected = std::uint32_t(avail / total5 * 0.7500002f * 10.0f);
        EXPECT_EQ(rig.SlotCount(2), expected);
        EXPECT_EQ(rig.SlotCount(3), expected);
        EXPECT_LT(expected, std::uint32_t(avail / ((16.0f + 64.0f) * 40.0f) * 7.5f)); // not the scale for four
    }
    {
        SCOPED_TRACE("more than the maximum: scaled down to it");
        CacheRig rig(Config(CapsProfile::Basic), 0, 70, {0, 0, 10, 10, 10, 10, 10});
        rig.cache->BuildHardwareCache();
        ASSERT_EQ(rig.cache->ClassCount(), 7u);
        std::size_t total = 0;
        for (std::size_t c = 2; c < 7; ++c) {
            // Five equal quotas share 70 slots, 14 each; 13 allows for one slot lost when the
            // scaled count is truncated.
            EXPECT_GE(rig.SlotCount(c), 13u);
            total += rig.SlotCount(c);
        }
        EXPECT_LE(total, 70u);
        EXPECT_EQ(rig.cache->slotClasses[6][0]->texture->LevelCount(), 5u); // 64 down to 4
    }
}

TEST(GlTextureCacheSlots, PlacementFollowsTheWantedDetailAndPromotionClimbs) {
    CacheRig rig(Config(CapsProfile::Basic));
    CTexture* t = rig.Add(256, 0xFF102030);
    // Makes the staging copy without placing it in a slot. The chain from 256 down to 1 has 9
    // levels.
    rig.cache->MakeResident(t);
    CCachedTexture* copy = rig.Copy(t);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->levelCount, 9u);
    EXPECT_EQ(copy->size, 256u);
    // One time unit is 512 ticks, so this is the start of unit 1.
    rig.cache->Tick(1 * 512);
    ASSERT_NE(rig.cache->BindTexture(t), nullptr);
    EXPECT_EQ(copy->sizeClass, 8); // a new copy wants its whole size

    // Drawn at 40 texels through a unit, then placed again after a flush: the 64 class.
    copy->RequestDetail(40.0f);
    // The next unit begins, so the request of 40 made in the last one becomes the copy's wanted
    // detail. Class 6 is the smallest that covers it: 32 is too small and 64 is enough.
    rig.cache->Tick(2 * 512);
    // Without the flush the copy would still sit in its 256 slot; emptying the slots forces a
    // fresh placement.
    rig.cache->FlushHardware();
    Texture* bound = rig.cache->BindTexture(t);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(copy->sizeClass, 6);
    EXPECT_EQ(copy->detail, 40.0f);
    SurfaceInfo info;
    bound->GetLevelDesc(0, info);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(bound, rig.cache->FindEntry(copy)->texture);

    // Wanting the whole 256 texels moves it up to the largest class.
    copy->RequestDetail(300.0f);
    // There is no flush this time, so the copy has to climb from class 6 to class 8 out of an
    // occupied slot.
    rig.cache->Tick(3 * 512);
    bound = rig.cache->BindTexture(t);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(copy->sizeClass, 8);
    bound->GetLevelDesc(0, info);
    EXPECT_EQ(info.width, 256u);
    // Requests are capped; a second bind in the unit changes nothing.
    copy->RequestDetail(1e9f);
    EXPECT_EQ(copy->request, 10000.0f);
    // The move counter is compared around the second bind, because an equal texture pointer alone
    // would not show that no slot had changed hands.
    const std::uint32_t moves = rig.cache->movesThisTick;
    EXPECT_EQ(rig.cache->BindTexture(t), bound);
    EXPECT_EQ(rig.cache->movesThisTick, moves);
}

TEST(GlTextureCacheSlots, TexturesUnusedForMoreThanFourUnitsBecomeTheFirstVictims) {
    // The two units lie on either side of the limit. The old texture was last used in unit 1: in
    // unit 5 the threshold is 1 and it still counts, in unit 6 it is 2 and the texture has
    // expired.
    for (std::uint32_t unit : {5u, 6u}) {
        SCOPED_TRACE(unit);
        CacheRig rig(Config(CapsProfile::Basic));
        CTexture* old = rig.Add(16);
        CTexture* fresh = rig.Add(16);
        rig.cache->Tick(1 * 512);
        ASSERT_NE(rig.cache->BindTexture(old), nullptr);
        ASSERT_NE(rig.cache->BindTexture(fresh), nullptr);
        for (std::uint32_t u = 2; u <= unit; ++u) {
            // The extra 100 ticks stay inside the unit: 2 * 512 + 100 = 1124, which is still unit
            // 2.
            rig.cache->Tick(u * 512 + 100);
            // Only this texture is kept in use; the old one's last use stays at unit 1.
            rig.cache->BindTexture(fresh);
        }
        CCachedTexture* copy = rig.Copy(old);
        ASSERT_EQ(copy->sizeClass, 4);
        ASSERT_EQ(rig.Copy(fresh)->sizeClass, 4);
        const bool expired = unit == 6; // last used at 1; the threshold is unit - 4
        // A score of exactly zero marks an expired occupant, and it is zero in the second round
        // only.
        EXPECT_EQ(rig.cache->SlotScore(rig.cache->FindEntry(copy)) == 0.0f, expired);
        EXPECT_GT(rig.cache->SlotScore(rig.cache->FindEntry(rig.Copy(fresh))), 0.0f);
        // The fresh one wants less of its slot than the old one did, so it is the victim until
        // the old one expires. Empty slots come before either.
        const CCachedTexture* victim = nullptr;
        // The slot list is kept in the order of replacement, so the first slot with an occupant
        // holds the texture that would be pushed out next.
        for (const auto& s : rig.cache->slotClasses[4])
            if ((victim = s->occupant))
                break;
        EXPECT_EQ(victim, expired ? copy : rig.Copy(fresh));
    }
}

TEST(GlTextureCacheFlush, QuotaChangesAndTheBusyGuard) {
    CacheRig rig(Config(CapsProfile::Basic));
    CTexture* t = rig.Add(32);
    ASSERT_NE(rig.cache->BindTexture(t), nullptr);
    CCachedTexture* copy = rig.Copy(t);
    {
        SCOPED_TRACE("a flush while binding is refused");
        // Set by hand to put the cache in the state it has in the middle of a bind. Both kinds of
        // flush must then log the error and leave slots and copies alone.
        rig.cache->busy = 1;
        platform::DebugCapture log;
        rig.cache->FlushAll();
        rig.cache->FlushHardware();
        EXPECT_TRUE(log.Contains("CFixedTextureCache: error! Trying to flush textures during critical op!"));
        EXPECT_TRUE(rig.cache->HasClasses());
        EXPECT_EQ(rig.Copy(t), copy);
        EXPECT_NE(rig.cache->FindEntry(copy), nullptr);
        // Cleared again, or the flushes behind the SetCacheSize calls below would be refused as
        // well.
        rig.cache->busy = 0;
    }
    {
        SCOPED_TRACE("same number of classes: device side only");
        platform::DebugCapture log;
        // Nine quotas as before, so the size classes stay the same and the staging copies can be
        // kept.
        rig.cache->SetCacheSize(0, 40, {0, 0, 8, 8, 8, 8, 8, 8, 1});
        EXPECT_TRUE(log.Contains("CFixedTextureCache: Flushing All Textures From Hardware!"));
        EXPECT_FALSE(rig.cache->HasClasses());
        EXPECT_EQ(rig.Copy(t), copy);
        EXPECT_NE(copy->staging, nullptr);
        // -1 means the copy is in no slot.
        EXPECT_EQ(copy->sizeClass, -1);
        EXPECT_NE(rig.cache->BindTexture(t), nullptr); // slots rebuilt at the next use, to the new numbers
        // The quotas add up to 6 * 8 + 1 = 49, over the limit of 40, so each is scaled by 40 / 49:
        // 8 becomes 6.53 and is cut to 6, and the single slot of class 8 becomes 0.82 and is cut
        // to 0.
        EXPECT_EQ(rig.SlotCount(2), 6u);
        EXPECT_EQ(rig.SlotCount(8), 0u);
    }
    {
        SCOPED_TRACE("another number of classes: every copy goes");
        platform::DebugCapture log;
        // Seven classes instead of nine change the largest size, so the staging copies no longer
        // fit and are dropped. The quotas of 7 for classes 0 and 1 are set to zero by the cache.
        rig.cache->SetCacheSize(0, 40, {7, 7, 8, 8, 8, 8, 8});
        EXPECT_TRUE(log.Contains("CFixedTextureCache: Changing Maximum Cache Size - Flushing All Textures!"));
        EXPECT_EQ(rig.Copy(t), nullptr);
        EXPECT_TRUE(rig.cache->cachedTextures.empty());
        EXPECT_EQ(rig.cache->classQuotas[0], 0.0f);
        EXPECT_EQ(rig.cache->classQuotas[1], 0.0f);
    }
}

TEST(GlTextureCacheSlots, CopiesAreSharedRefusedOrRemoved) {
    CacheRig rig(Config(CapsProfile::Basic));
    CTexture* first = rig.Add(64);
    // This texture is put together by hand to share the first one's bitmap, which Add cannot do.
    // The reference count is raised to match the two textures that now point at it.
    rig.textures.push_back(std::make_unique<CTexture>());
    CTexture* second = rig.textures.back().get();
    second->bitmap = first->bitmap;
    second->flags = first->flags;
    ++first->bitmap->refCount;
    Texture* a = rig.cache->BindTexture(first);
    ASSERT_NE(a, nullptr);
    // The second texture finds the copy already on the bitmap, so it gets the same device texture
    // and no new copy is made.
    EXPECT_EQ(rig.cache->BindTexture(second), a);
    EXPECT_EQ(rig.cache->cachedTextures.size(), 1u);

    platform::DebugCapture log;
    CTexture* tiny = rig.Add(2);
    EXPECT_EQ(rig.cache->BindTexture(tiny), nullptr);
    EXPECT_TRUE(log.Contains("TextureCache: Texture must be at least 4x4 square!"));
    CTexture* noImage = rig.Add(16);
    noImage->flags |= texflag::kNoImage;
    EXPECT_EQ(rig.cache->BindTexture(noImage), nullptr);
    EXPECT_EQ(rig.cache->BindTexture(nullptr), nullptr);
    // None of the three refused binds left a copy behind; the one counted belongs to the shared
    // bitmap.
    EXPECT_EQ(rig.cache->cachedTextures.size(), 1u);

    // A texture made again from pixels takes its old copy along (nothing points at the texture).
    CTexture* remade = rig.Add(16);
    ASSERT_NE(rig.cache->BindTexture(remade), nullptr);
    EXPECT_EQ(rig.cache->cachedTextures.size(), 2u);
    std::vector<std::uint32_t> grey(16 * 16, 0xFF808080);
    // Creating from pixels gives the texture a new image, so the copy made from the old one must
    // leave the cache: the count falls from 2 back to 1.
    ASSERT_TRUE(remade->CreateFromPixels(reinterpret_cast<const std::uint8_t*>(grey.data()), 4, 16, 16, 0xFF0000,
                                         0xFF00, 0xFF, 0xFF000000, loadopt::kMipChain, "remade"));
    EXPECT_EQ(rig.cache->cachedTextures.size(), 1u);

    // Deleting the copy takes it out of its slot and off the bitmap.
    CCachedTexture* copy = rig.Copy(first);
    // Kept before the delete, because the class cannot be read from the copy afterwards.
    const std::int32_t c = copy->sizeClass;
    // Deleting the copy directly makes its destructor do all the unlinking: from the bitmap, from
    // the cache's list and from the slot.
    delete copy;
    EXPECT_EQ(first->bitmap->deviceCopy, nullptr);
    EXPECT_TRUE(rig.cache->cachedTextures.empty());
    for (const auto& slot : rig.cache->slotClasses[std::size_t(c)])
        EXPECT_EQ(slot->occupant, nullptr);
}

TEST(GlTextureCacheCustom, EntriesTheirStatesAndDeviceObjects) {
    // X4R4G4B4 is taken away so that the first CreateCustomEntry below has a format the device
    // refuses.
    SystemConfig config = Config(CapsProfile::Full, 256ull << 20, {Format::X4R4G4B4});
    CacheRig rig(config, 0, 40, kNineClasses, {64});
    CTexture* standard = rig.Add(16);
    ASSERT_NE(rig.cache->BindTexture(standard), nullptr);
    EXPECT_EQ(rig.cache->CreateCustomEntry(Format::X4R4G4B4, 32, 32, 1, false, false, false), -1);
    EXPECT_TRUE(rig.cache->customEntries.empty());
    // Binds once more so that slots are known to exist; otherwise the later check that a new entry
    // drops them would prove nothing.
    ASSERT_NE(rig.cache->BindTexture(standard), nullptr);
    const std::int32_t target = rig.cache->CreateCustomEntry(Format::A8R8G8B8, 32, 32, 0, true, false, false);
    ASSERT_EQ(target, 0);
    EXPECT_FALSE(rig.cache->HasClasses()); // a new entry rebuilds everything at the next use
    // The call passed 0 levels, and the render target is stored with 1.
    EXPECT_EQ(rig.cache->customEntries[0].levels, 1u);
    // Too large to be made: the entry stays without device texture.
    const std::int32_t huge = rig.cache->CreateCustomEntry(Format::A8R8G8B8, 8192, 8192, 1, false, false, false);
    ASSERT_EQ(huge, 1);
    // The states seen in this test: 2 while there is no device texture or no such entry, 1 when
    // the texture exists but has not been rendered, 0 once it has.
    EXPECT_EQ(rig.cache->GetCustomState(0), 2u); // nothing built yet

    CTexture* rt = rig.Add(32);
    ASSERT_TRUE(rig.cache->BindCustomTexture(rt, 0));
    CTexture* other = rig.Add(32);
    // This bind builds the device side, so entry 0 goes from state 2 to 1 below, while the
    // oversized entry 1 stays at 2.
    ASSERT_NE(rig.cache->BindTexture(rt), nullptr);
    EXPECT_FALSE(rig.cache->BindCustomTexture(other, 0)); // the holder is taken
    EXPECT_FALSE(rig.cache->BindCustomTexture(other, 7));
    EXPECT_EQ(rig.cache->GetCustomState(0), 1u);
    EXPECT_EQ(rig.cache->GetCustomState(1), 2u);
    EXPECT_EQ(rig.cache->GetCustomState(9), 2u);
    rig.cache->SetCustomRendered(0, true);
    EXPECT_EQ(rig.cache->GetCustomState(0), 0u);
    rig.cache->SetCustomRendered(1, true); // no occupant: stays unrendered
    EXPECT_EQ(rig.cache->customEntries[1].rendered, 0);
    // An index past the end has to be ignored; the test only needs the call to return.
    rig.cache->SetCustomRendered(9, true);

    // Cube targets and depth surfaces for every size rendered into.
    ASSERT_NE(rig.cache->GetCubeTarget(0), nullptr);
    EXPECT_NE(rig.cache->GetCubeTarget(0)->texture, nullptr);
    EXPECT_EQ(rig.cache->GetCubeTarget(1), nullptr);
    EXPECT_NE(rig.cache->GetDepthSurface(64), nullptr);
    // 64 comes from the cube target and 32 from the custom render target. The standard 16 texture
    // is never rendered into, so that size has no depth surface.
    EXPECT_NE(rig.cache->GetDepthSurface(32), nullptr);
    EXPECT_EQ(rig.cache->GetDepthSurface(16), nullptr);

    // A hardware flush keeps the entries, their copies and the standard copies; rendered
    // flags start again.
    rig.cache->FlushHardware();
    EXPECT_EQ(rig.cache->GetCustomState(0), 2u);
    // Direct3D lets a device be reset only after its default-pool objects are released, so a
    // hardware flush must leave none.
    EXPECT_EQ(rig.dev->DefaultPoolObjectCount(), 0u);
    ASSERT_NE(rig.cache->BindTexture(rt), nullptr);
    // State 1 and not 0: the entry was rendered before the flush, but its new device texture has
    // no contents yet.
    EXPECT_EQ(rig.cache->GetCustomState(0), 1u);

    // Unlike a hardware flush, this also drops the copies held by the entries; the standard
    // texture's copy is not affected.
    rig.cache->ClearCustomEntries();
    EXPECT_TRUE(rig.cache->customEntries.empty());
    EXPECT_EQ(rig.Copy(rt), nullptr);
    EXPECT_NE(rig.Copy(standard), nullptr);
}

TEST(GlTextureCacheUpload, StagingPixelsInTheStandardFormat) {
    struct Case {
        const char* name;
        std::uint32_t argb;
        bool alpha;
        std::uint16_t stored;
    } cases[] = {
        {"no alpha: opaque nibble", 0x00FF8040, false, 0xFF84},
        {"alpha kept", 0x80FF8040, true, 0x8F84},
    };
    // Each channel keeps its top four bits: FF, 80 and 40 become F, 8 and 4. Without an alpha flag
    // the source alpha of 00 is replaced by F, giving 0xFF84; with it, 80 becomes 8, giving
    // 0x8F84.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Detail detail(0.5f); // A4R4G4B4 on the basic profile
        CacheRig rig(Config(CapsProfile::Basic));
        ASSERT_EQ(rig.cache->standardFormat, Format::A4R4G4B4);
        CTexture* t = rig.Add(8, c.argb, c.alpha);
        ASSERT_NE(rig.cache->BindTexture(t), nullptr);
        Surface* level0 = rig.Copy(t)->stagingSurfaces[0];
        LockedRect lr;
        ASSERT_EQ(level0->LockRect(lr, nullptr, lock::ReadOnly), Result::Ok);
        std::uint16_t first, last;
        std::memcpy(&first, lr.bits, 2);
        // The last texel of the 8x8 level: row 7, then 7 texels of 2 bytes, which is byte 14. Rows
        // are stepped by the pitch, since it may be wider than the 16 bytes of texels.
        std::memcpy(&last, static_cast<std::uint8_t*>(lr.bits) + 7 * lr.pitch + 14, 2);
        level0->UnlockRect();
        EXPECT_EQ(first, c.stored);
        EXPECT_EQ(last, c.stored);
    }
    {
        SCOPED_TRACE("a larger bitmap fills a smaller staging copy from its matching level");
        // Eight quotas end at class 7, so the largest staging copy is 128 and a 256 bitmap has to
        // skip its top level.
        CacheRig rig(Config(CapsProfile::Basic), 0, 40, {0, 0, 4, 4, 4, 4, 4, 4});
        CTexture* t = rig.Add(256, 0xFF00FF00);
        // Level 1 of the bitmap a different colour: the 128 staging copy must show it.
        for (std::uint32_t i = 0; i < t->bitmap->LevelSize(1) / 4; ++i) {
            // Blue against the green of the other levels shows which one was copied; a copy taken
            // from level 0 would read back 0xFF00FF00.
            const std::uint32_t blue = 0xFF0000FF;
            std::memcpy(t->bitmap->Level(1) + i * 4, &blue, 4);
        }
        rig.cache->MakeResident(t);
        CCachedTexture* copy = rig.Copy(t);
        ASSERT_EQ(copy->size, 128u);
        TColor colour;
        copy->GetTexelColor(&colour, 0.5f, 0.5f, 0);
        EXPECT_EQ(colour.Packed(), 0xFF0000FFu);
    }
}

TEST(GlTextureCacheUpload, TexelsReadBackFromTheStagingCopy) {
    struct Case {
        const char* name;
        CapsProfile profile;
        float detail;
        Format format;
    } cases[] = {
        {"DXT3", CapsProfile::Full, 1.0f, Format::DXT3},
        {"A4R4G4B4", CapsProfile::Basic, 0.5f, Format::A4R4G4B4},
        {"A8R8G8B8", CapsProfile::Basic, 1.0f, Format::A8R8G8B8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Detail detail(c.detail);
        CacheRig rig(Config(c.profile));
        ASSERT_EQ(rig.cache->standardFormat, c.format);
        CTexture* t = rig.Add(32, 0xFFF00000);
        rig.cache->MakeResident(t);
        CCachedTexture* copy = rig.Copy(t);
        // Every level, the two without a staging surface included, answers from one that has one.
        for (std::uint32_t level : {0u, 3u, 4u, 5u, 40u}) {
            TColor colour;
            // The second coordinate lies outside 0 to 1 on purpose, so the lookup must bring it
            // back into the image. Levels 4 and 5 of this 32 texture are the 2x2 and 1x1 ones, and
            // 40 is past the end of the chain.
            copy->GetTexelColor(&colour, 0.25f, -0.75f, level);
            // The tolerance covers the coarser formats: DXT3 keeps 5 bits of red, so 0xF0 is
            // stored as 30 and reads back as 240 or 247, depending on how the low bits are filled.
            EXPECT_NEAR(colour.r, 0xF0, 8) << level;
            EXPECT_EQ(colour.g, 0) << level;
            EXPECT_EQ(colour.b, 0) << level;
            EXPECT_GE(colour.a, 0xF0) << level; // 4-bit alpha reads back as 0xF0
        }
    }
    {
        SCOPED_TRACE("a two-level copy reads its only staging level");
        CacheRig rig(Config(CapsProfile::Basic));
        // A custom entry can be 2x2, below the 4x4 minimum that makes BindTexture refuse a
        // standard texture of this size.
        const std::int32_t entry = rig.cache->CreateCustomEntry(Format::A8R8G8B8, 2, 2, 2, false, true, false);
        ASSERT_NE(entry, -1);
        CTexture* t = rig.Add(2, 0xFF00FF00);
        ASSERT_TRUE(rig.cache->BindCustomTexture(t, std::uint32_t(entry)));
        CCachedTexture* copy = rig.Copy(t);
        ASSERT_EQ(copy->levelCount, 2u);
        // Level 1 is the 1x1 level and has no staging surface of its own, so its colour has to
        // come from level 0.
        for (std::uint32_t level : {0u, 1u}) {
            TColor colour;
            copy->GetTexelColor(&colour, 0.0f, 0.0f, level);
            EXPECT_EQ(colour.Packed(), 0xFF00FF00u) << level;
        }
    }
}
