#include "engine/render/terrain_fog_shaders.h"

CTerrainFogShader::~CTerrainFogShader() = default;
std::int32_t CTerrainFogShader::GetBufferType() const {
    return hardware ? 4 : 5;
}
void CTerrainFogShader::BeginPass() {}
void CTerrainFogShader::SetObject(CRenderInstance*) {}
void CTerrainFogShader::SetMaterial(CTexture*) {}
void CTerrainFogShader::SetSection(CRenderInstance*, std::int32_t) {}
bool CTerrainFogShader::Init() {
    return true;
}
void CTerrainFogShader::SetTextureTransform(CRenderInstance*, std::int32_t) {}
bool CTerrainFogShader::CreateProgram(bool) {
    return false;
}
std::int32_t CTerrainLMFogShader::GetBufferType() const {
    return hardware ? 6 : 7;
}
void CTerrainLMFogShader::SetSection(CRenderInstance*, std::int32_t) {}
bool CTerrainLMFogShader::Init() {
    return true;
}
