#include "engine/render/source_vertex_shaders.h"

std::uint32_t CSourceVertexShader::GetVertexShader() const {
    return 274;
}
void CSourceVertexShader::BeginPass() {}
void CSourceVertexShader::SetObject(CRenderInstance*) {}
void CSourceVertexShader::SetMaterial(CTexture*) {}
bool CSourceVertexShader::Init() {
    return true;
}
std::uint32_t CSourceVertexShaderVC::GetVertexShader() const {
    return 338;
}
void CSourceVertexShaderVC::BeginPass() {}
void CSourceVertexShaderVC::SetMaterial(CTexture*) {}
std::uint32_t CSourceVertexShaderLightmaps::GetVertexShader() const {
    return 530;
}
void CSourceVertexShaderLightmaps::BeginPass() {}
void CSourceVertexShaderLightmaps::SetObject(CRenderInstance*) {}
void CSourceVertexShaderLightmaps::SetSection(CRenderInstance*, std::int32_t) {}
bool CSourceVertexShaderLightmaps::Init() {
    return true;
}
void ComputeInstanceFogRange(CRenderInstance*, float* fogStart, float* fogEnd) {
    *fogStart = 500000.0f;
    *fogEnd = 1000000.0f;
}
void FindSectionTextures(CRenderInstance*, std::int32_t, CTexture** base, CTexture** lightMap) {
    *base = *lightMap = nullptr;
}
