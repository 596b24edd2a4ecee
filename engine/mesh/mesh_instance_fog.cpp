#include "engine/core/fog_settings.h"
#include "engine/mesh/mesh_instance.h"
#include "engine/mesh/shaded_mesh.h"

namespace {

// The weight of the distance fog at an elevation; 1 without fog.
float HeightFogFactor(const FogSettings* fog, float z) {
    return fog && fog->enabled ? fog->HeightFactor(z) : 1.0f;
}

} // namespace

void CShadedMeshInstance::ComputeVertexFogFactors(const FogSettings* fog) {
    fogCache[0] = fog ? fog->params.fogStartElevation : 0.0f;
    fogCache[1] = fog ? fog->params.fogEndElevation : 0.0f;
    fogCache[2] = fog && fog->params.constantFog ? 1.0f : 0.0f;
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
        const float start = fog ? fog->params.fogStartElevation : 0.0f;
        const float end = fog ? fog->params.fogEndElevation : 0.0f;
        const float constant = fog && fog->params.constantFog ? 1.0f : 0.0f;
        if (sized && fogCache[0] == start && fogCache[1] == end && fogCache[2] == constant)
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
