#pragma once
// CBVLevel: the game's level, made by the game's world for every level it loads. It loads as
// the engine's level does, gives the texture cache the game's own quotas when the rasterizer
// leaves the cache to the level, and in place of the fog marks the terrain materials that the
// battle draws unfogged.

#include "engine/core/game_level.h"

#include <cstddef>
#include <cstdint>

class CBVLevel : public CGameLevel {
public:
    static constexpr std::size_t kTextureSizeClasses = 12;
    static constexpr std::uint32_t kTextureCacheTotal = 500;
    static constexpr std::uint32_t kTextureCacheMaximum = 800;
    // Material flag bits: a material that may be marked, and the mark.
    static constexpr std::uint32_t kMarkableMaterial = 0x4;
    static constexpr std::uint32_t kMarkedMaterial = 0x1000;

    CBVLevel() = default;

    // The engine's load, then the input manager leaves front-end mode and the level is set up
    // for battle. The word goes to the engine's load unchanged.
    bool Load(const char* descriptionText, std::int32_t word) override;
    // Only when the rasterizer's GetField1 answers 0: the game's quotas, with the largest class
    // left out unless the texture detail is full.
    void ConfigureTextureCache() override;
    // The battle has no level fog: this runs PrepareMaterials where the engine loads the fog.
    void LoadFog() override;

    // Fog off, then every markable material of the terrain instances (children included) that
    // no material link names gets the mark.
    void PrepareMaterials();
    // The battle's own cameras are made by the battle; the level keeps what the engine's load
    // gave it.
    void SetupLevel();

    // The quota of each size class (class i: 2^i texels a side) for a texture detail value.
    static void GetTextureCacheQuotas(float textureDetail, std::uint32_t out[kTextureSizeClasses]);
    // Marks the materials of one instance and of every instance below it, depth first; returns
    // how many got the mark now.
    static std::size_t MarkUnlinkedMaterials(CMeshInstance* instance);
};
