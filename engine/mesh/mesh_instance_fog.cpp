/*
 * Gives each vertex record of an instance its height-fog weight and redoes the work only when the
 * inputs it compares have changed. UpdateFogFactors is the entry: with fogPerVertex set,
 * ComputeVertexFogFactors weighs the world elevation of each vertex; otherwise one weight, taken
 * at the instance's origin, goes to all records. fogCache and instanceFogFactor remember what the
 * records were last filled from.
 */
#include "engine/core/fog_settings.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/shaded_mesh.h"

#include <algorithm>
#include <array>

namespace {

// The weight of the distance fog at an elevation; 1 without fog.
float HeightFogFactor(const FogSettings* fog, float z) {
    return fog && fog->enabled ? fog->HeightFactor(z) : 1.0f;
}

// What the per-vertex factors depend on: the band's start and end, and whether the fog is off
// (2), constant (1) or banded (0).
std::array<float, 3> FogKey(const FogSettings* fog) {
    // Null and disabled fog share mode 2, but a disabled band of 10 to 50 gives {10, 50, 2}.
    if (!fog)
        return {0.0f, 0.0f, 2.0f};
    return {fog->params.fogStartElevation, fog->params.fogEndElevation,
            !fog->enabled             ? 2.0f
            : fog->params.constantFog ? 1.0f
                                      : 0.0f};
}

} // namespace

void CShadedMeshInstance::ComputeVertexFogFactors(const FogSettings* fog) {
    const std::array<float, 3> key = FogKey(fog);
    std::copy(key.begin(), key.end(), fogCache);
    if (!shadedMesh)
        return;
    const std::span<const TVector> positions = shadedMesh->positions;
    if (vertexRecords.size() != positions.size())
        vertexRecords.resize(positions.size());
    const COrientation& world = GetWorldTransform();
    for (std::size_t v = 0; v < positions.size(); ++v) {
        TVector p;
        world.TransformPoint(positions[v], p);
        vertexRecords[v].fogFactor = HeightFogFactor(fog, p.z);
    }
}

void CShadedMeshInstance::UpdateFogFactors(const FogSettings* fog) {
    const std::size_t count = shadedMesh ? shadedMesh->positions.size() : 0;
    const bool sized = vertexRecords.size() == count;
    if (fogPerVertex) {
        const std::array<float, 3> key = FogKey(fog);
        // fogCache starts with mode -1, which FogKey does not produce, so the first call computes.
        // The world frame is not part of the key.
        if (sized && std::equal(key.begin(), key.end(), fogCache))
            return;
        ComputeVertexFogFactors(fog);
        return;
    }
    const float factor = HeightFogFactor(fog, GetWorldTransform().position.z);
    if (sized && factor == instanceFogFactor)
        return;
    instanceFogFactor = factor;
    if (!sized)
        vertexRecords.resize(count);
    for (InstanceVertexRecord& record : vertexRecords)
        record.fogFactor = factor;
}
