#pragma once
// The campaign map's textures: the map textures converted once from Targa to DXT3 texture files
// and kept in the resource registry, and the frame lists of the map sprites (generals by pool
// index and animation, flags by set and animation), which the map screen holds.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::gfx {
class Device;
}
class ResourceRegistry;
struct GeneralRecord;

// The texture file path for a map texture path: the first ".tga", in any case, becomes ".tex";
// a path without one is returned unchanged.
std::string MapTexturePath(const std::string& path);

// Registers the ".tex" form of path, making it first from the ".tga" (Targa flags 0x113, DXT3
// on device, written LZO-coded) when no such file exists; an existing ".tex" is used as it is.
// The texture is kept through flushes and loaded now. Its resource index, or -1 (and a debug
// line) when there is neither file or the texture cannot be made. Without a device the texture
// is written uncompressed.
std::int32_t LoadMapTexture(ResourceRegistry& resources, const char* path, platform::gfx::Device* device);

class CMapTextures {
public:
    static constexpr int kGeneralAnimations = 5;
    static constexpr int kFlagSets = 2;
    static constexpr int kFlagAnimations = 2;
    static constexpr int kBackgroundCount = 9;
    static constexpr int kFixedTextureCount = 8;
    static constexpr const char* kFixedTextures[kFixedTextureCount] = {
        "data/textures/fort.tga",   "data/textures/city.tga",   "data/textures/station.tga",
        "data/textures/rail_a.tga", "data/textures/rail_b.tga", "data/textures/rail_bb.tga",
        "data/textures/rail_c.tga", "data/textures/rail_d.tga",
    };

    // resources null: nothing loads. device null: the rasterizer's device, when there is one.
    explicit CMapTextures(ResourceRegistry* resources = nullptr, platform::gfx::Device* device = nullptr)
        : m_resources(resources), m_device(device) {}

    void SetResources(ResourceRegistry* resources) { m_resources = resources; }
    void SetDevice(platform::gfx::Device* device) { m_device = device; }
    ResourceRegistry* GetResources() const { return m_resources; }

    // LoadMapTexture with this object's registry and device.
    std::int32_t Load(const char* path);
    // The eight fixed map textures (fort, city, station, rails), in their order.
    std::vector<std::int32_t> LoadFixedTextures();
    // The nine backgrounds of a map ("data/map%i/north/"), centre first, then the left and the
    // right tiles, into both background lists.
    void LoadBackgrounds(int mapNumber);
    // The general lists, sized by the pool: five animations per pool entry from the entry's icon
    // folder ("data/MapSprites/Generals/<IconSpriteName>"), the still one its first Idle frame.
    void LoadGeneralFrames(const std::vector<GeneralRecord>& pool);
    // The flag lists of the North and South sets: every frame, then the first one alone.
    void LoadFlagFrames();
    // Empties every list (the textures stay in the registry).
    void Clear();

    // The list of a general animation or a flag animation; null when set or animation is out of
    // range.
    const std::vector<std::int32_t>* GeneralFrames(int poolIndex, int animation) const;
    const std::vector<std::int32_t>* FlagFrames(int set, int animation) const;
    int GeneralCount() const { return static_cast<int>(generalFrames.size() / kGeneralAnimations); }

    std::vector<std::int32_t> backgroundsA, backgroundsB;
    std::vector<std::vector<std::int32_t>> generalFrames; // [poolIndex * 5 + animation]
    std::vector<std::vector<std::int32_t>> flagFrames = std::vector<std::vector<std::int32_t>>(4);

private:
    // Every file of folder matching pattern, loaded in name order (without case); a debug line
    // when there is none.
    std::vector<std::int32_t> LoadFolder(const std::string& folder, const char* pattern);

    ResourceRegistry* m_resources = nullptr;
    platform::gfx::Device* m_device = nullptr;
};
