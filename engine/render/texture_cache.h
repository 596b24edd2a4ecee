#pragma once
// The device copies of textures. Video memory is split once per build into fixed slots: device
// textures of every power-of-two size (size classes), all in one standard format. A texture in
// use holds one slot of the class its wanted resolution calls for; whenever the 512 ms time unit
// changes, unused textures sink to the front of their class (the next victims) and textures
// that want more resolution move up into larger slots. Slots are made only when the cache is
// built, so drawing ordinary textures allocates nothing on the device.
//
// Every texture that was drawn has a CCachedTexture: a system-memory staging copy of its mip
// chain in the device format, from which any slot is filled by surface copies. Render targets
// and textures of another format live outside the classes as custom entries, as do the cube
// render targets and the depth surfaces used when rendering into them.
//
// Every operation is harmless on a cache without a device.

#include "engine/core/color.h"
#include "platform/gfx/device.h"

#include <cstdint>
#include <memory>
#include <vector>

class CTexture;
class CCachedTexture;
class CFixedTextureCache;

// A device texture and the copy occupying it. Standard slots weigh 1 / 2^class, custom holders 0.
struct TextureSlot {
    TextureSlot() = default;
    ~TextureSlot();
    TextureSlot(const TextureSlot&) = delete;
    TextureSlot& operator=(const TextureSlot&) = delete;

    platform::gfx::Texture* texture = nullptr; // one reference, owned
    CCachedTexture* occupant = nullptr;
    float weight = 0.0f;
};

// A render target or texture of a chosen format and size.
struct CustomEntry {
    std::uint32_t width = 0, height = 0;
    std::uint32_t levels = 1;
    platform::gfx::Format format = platform::gfx::Format::Unknown;
    std::uint8_t rendered = 0; // contents valid
    std::uint8_t renderTarget = 0;
    std::uint8_t option = 0; // kept for the caller; the cache does not read it
    std::uint8_t mipmapped = 0;
    std::unique_ptr<TextureSlot> holder; // null while the device objects are not built
};

// A cube render target for reflections.
struct CubeTarget {
    CubeTarget() = default;
    ~CubeTarget();
    CubeTarget(const CubeTarget&) = delete;
    CubeTarget& operator=(const CubeTarget&) = delete;

    std::uint32_t edge = 0;
    platform::gfx::CubeTexture* texture = nullptr; // one reference, owned; null when not made
    std::uint8_t rendered = 0;
};

// The device copy of a texture, as the texture sees it.
class CDDTexture {
public:
    virtual void GetTexelColor(TColor* out, float u, float v, std::uint32_t level);
    virtual void SetPriority(float) {}
    virtual void RequestDetail(float) {}
    virtual ~CDDTexture() = default;
};

class CCachedTexture : public CDDTexture {
public:
    CCachedTexture() = default;
    // Leaves the cache (without being deleted again) and releases the staging copy.
    ~CCachedTexture() override;
    CCachedTexture(const CCachedTexture&) = delete;
    CCachedTexture& operator=(const CCachedTexture&) = delete;

    // Reads the texel from the staging copy; white when it cannot be locked.
    void GetTexelColor(TColor* out, float u, float v, std::uint32_t level) override;
    void SetPriority(float p) override { priority = p; }
    void RequestDetail(float texels) override;

    bool IsCustom() const { return customIndex != -1; }
    void ReleaseStaging();

    CTexture* texture = nullptr; // the texture served; its bitmap's deviceCopy points back here
    platform::gfx::Format format = platform::gfx::Format::Unknown;
    std::uint32_t levelCount = 0;
    platform::gfx::Texture* staging = nullptr;            // system memory, owned
    std::vector<platform::gfx::Surface*> stagingSurfaces; // levelCount entries, owned (null below 4x4)
    std::uint8_t renderTargetNoData = 0;
    std::int32_t sizeClass = -1, slotIndex = -1, customIndex = -1;
    std::uint32_t size = 0;
    std::uint32_t lastUse = 0;
    float priority = 1.0f;
    float request = 0.0f;
    float lastRequest = 0.0f;
    float detail = 0.0f;
};

class CFixedTextureCache {
public:
    CFixedTextureCache();
    ~CFixedTextureCache();
    CFixedTextureCache(const CFixedTextureCache&) = delete;
    CFixedTextureCache& operator=(const CFixedTextureCache&) = delete;

    bool Init(platform::gfx::System* d3d, platform::gfx::Device* device, std::uint32_t minSlots, std::uint32_t maxSlots,
              const std::vector<float>& quotas, const std::vector<std::uint32_t>& cubeSizes);
    void SetCacheSize(std::uint32_t minSlots, std::uint32_t maxSlots, const std::vector<float>& quotas);
    void Tick(std::uint32_t milliseconds);

    // The device texture to draw with, or null.
    platform::gfx::Texture* BindTexture(CTexture* texture);
    void MakeResident(CTexture* texture);
    CCachedTexture* AddTexture(CTexture* texture);
    TextureSlot* FindEntry(CCachedTexture* copy);
    void RemoveTexture(CCachedTexture* copy, bool deleteIt);
    // Takes the copy out of its slot or custom holder; it stays listed and can be placed again.
    void UnplaceTexture(CCachedTexture* copy);
    void FlushAll();
    void FlushHardware();
    void BuildHardwareCache();
    platform::gfx::Texture* CreateDeviceTexture(platform::gfx::Format format, std::uint32_t size, bool mipmapped,
                                                bool videoMemory, bool renderTarget);

    std::int32_t ChooseClass(CCachedTexture* copy);
    TextureSlot* PlaceTexture(CCachedTexture* copy);
    bool LoadEntry(CCachedTexture* copy, TextureSlot* slot, std::int32_t sizeClass, std::int32_t index);
    void FillMipLevels(TextureSlot* slot, std::int32_t sizeClass);
    void ReleaseEntry(TextureSlot* slot);
    bool RebalanceSlot(std::int32_t sizeClass, std::int32_t index, bool promote);
    float SlotScore(const TextureSlot* slot) const;

    // Custom entries, cube targets and depth surfaces (texture_cache_custom.cpp).
    std::int32_t CreateCustomEntry(platform::gfx::Format format, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t levels, bool renderTarget, bool mipmapped, bool option);
    bool BindCustomTexture(CTexture* texture, std::uint32_t index);
    void ClearCustomEntries();
    void SetCustomRendered(std::uint32_t index, bool rendered);
    std::uint32_t GetCustomState(std::uint32_t index) const;
    void SetCubeSizes(const std::vector<std::uint32_t>& sizes);
    CubeTarget* GetCubeTarget(std::uint32_t index);
    platform::gfx::Surface* GetDepthSurface(std::uint32_t size) const;
    // Fills a staging level from the texture's bitmap, converting or compressing into format.
    void UploadTexture(platform::gfx::Surface* surface, CTexture* texture, platform::gfx::Format format);
    void RefreshSlot(CTexture* texture);
    void ReuploadTexture(CTexture* texture);
    void ReadBackRenderTarget(CCachedTexture* copy);

    std::uint32_t ClassCount() const { return static_cast<std::uint32_t>(slotClasses.size()); }
    bool HasClasses() const { return classesBuilt; }
    std::uint32_t MaxTextureSize() const { return caps.maxTextureWidth; }

    platform::gfx::System* d3d = nullptr;    // not owned
    platform::gfx::Device* device = nullptr; // not owned
    platform::gfx::Caps caps;                // maxTextureWidth is the largest texture side
    // Per class, its slots in ascending order of score: index 0 is the next victim.
    std::vector<std::vector<std::unique_ptr<TextureSlot>>> slotClasses;
    bool classesBuilt = false;
    std::vector<std::unique_ptr<CubeTarget>> cubeTargets;
    bool cubeTargetsBuilt = false;
    std::vector<CustomEntry> customEntries;
    std::vector<platform::gfx::Surface*> depthSurfaces; // by log2 of the side; owned references
    std::vector<std::uint32_t> cubeSizes;
    std::uint32_t minSlots = 0, maxSlots = 0;
    std::vector<float> classQuotas;
    platform::gfx::Format standardFormat = platform::gfx::Format::A4R4G4B4;
    std::vector<CCachedTexture*> cachedTextures; // every copy the cache made
    std::uint32_t now = 0;
    std::uint32_t expiryThreshold = 0;
    std::uint32_t tickCount = 1;
    std::uint32_t uploadsThisTick = 0, uploadsTotal = 0;
    std::uint32_t movesThisTick = 0;
    std::uint32_t moveLimit = 1000;
    std::uint32_t expiryUnits = 4;
    std::uint32_t timeShift = 9;
    std::uint8_t busy = 0;

private:
    void BuildStandardSlots();
    void BuildSpecialObjects();
    void ReleaseSpecialObjects();
    void PrintRatioReport() const;
    void UnbindStages();
    bool RecentlyUsed(const CCachedTexture* copy) const { return copy->lastUse + expiryUnits >= now; }
    bool UsedThisTick(const CCachedTexture* copy) const { return copy->lastUse == now; }
    void DemotionPass();
    void PromotionPass();
    TextureSlot* PlaceCustom(CCachedTexture* copy);
    void UnlinkCustom(CCachedTexture* copy);
};

// The cache device copies report to when they are deleted; null when there is none.
CFixedTextureCache* GetTextureCache();
