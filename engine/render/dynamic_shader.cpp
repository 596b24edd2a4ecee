#include "engine/render/dynamic_shader.h"

std::uint32_t DynamicShaderConfig::GetKey() const {
    const std::uint32_t f =
        cubeReflection + 2u * secondFlag + 4u * heightFog + 8u * textureTransform + 16u * waveWarp + 32u * refraction;
    return influences + 4 * (pointLights + 8 * (directionalLights + 8 * f));
}
const LinkerName& LinkerNameAt(std::uint32_t) {
    static const LinkerName none{0, ""};
    return none;
}
std::uint32_t GetLinkerId(std::uint32_t) {
    return 0;
}
bool StartShaderLinker() {
    return false;
}
bool IsShaderLinkerRunning() {
    return false;
}
CDynamicShader::CDynamicShader(const DynamicShaderConfig& c) : config(c), typeId(8 + c.GetKey()) {
    for (auto& s : constantSlots)
        s = -1;
    for (auto& l : dirLightSlots)
        for (auto& s : l)
            s = -1;
    for (auto& l : pointLightSlots)
        for (auto& s : l)
            s = -1;
}
CDynamicShader::~CDynamicShader() = default;
void CDynamicShader::BeginPass() {}
void CDynamicShader::SetObject(CRenderInstance*) {}
void CDynamicShader::SetSection(CRenderInstance*, std::int32_t) {}
bool CDynamicShader::Link() {
    return false;
}
void CDynamicShader::SetLightConstants(CRenderInstance*, bool) {}
