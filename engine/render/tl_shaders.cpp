#include "engine/render/tl_shaders.h"

std::uint32_t CTLShader::GetVertexShader() const {
    return 708;
}
void CTLShader::BeginPass() {}
void CTLShader::BeginScreenPass() {}
bool CTLShader::Init() {
    usable = 1;
    return true;
}
void CTL_LightMapShader::BeginPass() {}
bool CTL_LightMapShader::Init() {
    return true;
}
std::uint32_t CSimpleLineShader::GetVertexShader() const {
    return 194;
}
void CSimpleLineShader::BeginPass() {}
bool CSimpleLineShader::Init() {
    return true;
}
