/*
 * Adapts the engine's level to the battle. Load runs the engine's load and then gives the mouse
 * back to the game; the two overrides for the texture cache and the fog replace the engine's steps
 * with fixed quotas and with a walk over the terrain instances that marks materials no link names.
 */
#include "game/battle/bv_level.h"

#include "engine/core/debug.h"
#include "engine/core/fog_settings.h"
#include "engine/core/game_world.h"
#include "engine/core/input_man.h"
#include "engine/core/rasterizer_interface.h"
#include "engine/core/settings.h"

#include <algorithm>

bool CBVLevel::Load(const char* descriptionText, std::int32_t word) {
    // The steps below run even when this load failed; the caller learns of the failure from the
    // returned value alone.
    const bool loaded = CGameLevel::Load(descriptionText, word);
    // The battle takes the mouse: bound actions and mouse look come back on.
    if (CGameWorld* world = CGameWorld::GetInstance())
        if (CInputMan* input = world->GetInputManager())
            input->frontEnd = false;
    SetupLevel();
    return loaded;
}

void CBVLevel::GetTextureCacheQuotas(float textureDetail, std::uint32_t out[kTextureSizeClasses]) {
    static constexpr std::uint32_t kQuotas[kTextureSizeClasses] = {0, 0, 110, 120, 140, 130, 110, 100, 100, 50, 0, 0};
    std::copy(std::begin(kQuotas), std::end(kQuotas), out);
    // Reduced detail drops every texture's largest level, so the largest class stays empty.
    if (textureDetail != 1.0f)
        out[9] = 0;
}

void CBVLevel::ConfigureTextureCache() {
    CGameWorld* world = CGameWorld::GetInstance();
    CRasterizerInterface* rasterizer = world ? world->GetRasterizer() : nullptr;
    if (!rasterizer || rasterizer->GetField1() != 0)
        return;
    CRasterizerDevice* device = GetRasterizerDevice(rasterizer);
    if (!device) {
        DebugPrintf("CBVLevel: the rasterizer has no texture cache to configure.\n");
        return;
    }
    std::uint32_t quotas[kTextureSizeClasses];
    GetTextureCacheQuotas(CurrentTextureDetail(), quotas);
    device->SetTextureCacheSize(kTextureCacheTotal, kTextureCacheMaximum, quotas);
}

void CBVLevel::LoadFog() {
    PrepareMaterials();
}

void CBVLevel::PrepareMaterials() {
    if (FogSettings* fog = GetFog())
        fog->enabled = false;
    for (CMeshInstance* instance : GetTerrainInstances())
        MarkUnlinkedMaterials(instance);
}

std::size_t CBVLevel::MarkUnlinkedMaterials(CMeshInstance* instance) {
    if (!instance)
        return 0;
    std::size_t marked = 0;
    // An instance without per-material records shares its mesh's materials and is left alone.
    for (InstanceMaterial& material : instance->materials) {
        const bool linked =
            std::any_of(instance->materialLinks.begin(), instance->materialLinks.end(),
                        [&material](const MaterialLink& link) { return link.materialId == material.materialId; });
        // Both bits are tested in one comparison: flags 0x4 pass, 0x1004 is marked already and
        // 0x1000 is not markable. A second run over the same instance therefore marks and counts
        // nothing.
        if (!linked && (material.flags & (kMarkableMaterial | kMarkedMaterial)) == kMarkableMaterial) {
            material.flags |= kMarkedMaterial;
            ++marked;
        }
    }
    // Children are visited even when the parent has no material records of its own, so the count
    // covers the whole subtree.
    for (const std::unique_ptr<CMeshInstance>& child : instance->children)
        marked += MarkUnlinkedMaterials(child.get());
    return marked;
}

void CBVLevel::SetupLevel() {}
