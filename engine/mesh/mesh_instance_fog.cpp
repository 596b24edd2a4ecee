#include "engine/mesh/mesh_instance.h"

void CShadedMeshInstance::ComputeVertexFogFactors(const FogSettings*) {}
void CShadedMeshInstance::UpdateFogFactors(const FogSettings*) {}
