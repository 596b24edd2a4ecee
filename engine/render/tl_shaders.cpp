/*
 * Sets the Direct3D fixed-function state for drawing pre-transformed screen vertices, with one
 * texture or with a second one as light map, and for world-space lines. Init decides from the
 * rasterizer's abilities whether a shader can be used, and BeginPass sets the device state, doing
 * nothing without a device. Both screen shaders share BeginScreenPass for stage 0 and differ in
 * what they do with stage 1.
 */
#include "engine/render/tl_shaders.h"

#include "engine/render/d3d_rasterizer.h"
#include "engine/render/lighting_parameters.h"

using namespace platform::gfx;
using TSS = TextureStageState;

std::uint32_t CTLShader::GetVertexShader() const {
    // XYZRHW positions are already in screen space, so Direct3D skips its transform and lighting
    // for them.
    return fvf::XYZRHW | fvf::Diffuse | fvf::Specular | fvf::Tex2;
}

void CTLShader::BeginScreenPass() {
    Device* device = GetD3DDevice();
    if (!device)
        return;
    device->SetRenderState(RenderState::DiffuseMaterialSource, mcs::Color1);
    device->SetRenderState(RenderState::SpecularMaterialSource, mcs::Color2);
    device->SetRenderState(RenderState::Lighting, 0);
    device->SetTextureStageState(0, TSS::TexCoordIndex, 0);
    device->SetTextureStageState(0, TSS::ColorArg1, ta::Texture);
    device->SetTextureStageState(0, TSS::ColorOp, lightingParameters.lightMapColorOp);
    device->SetTextureStageState(0, TSS::AlphaArg1, ta::Texture);
    device->SetTextureStageState(0, TSS::AlphaArg2, ta::Current);
    device->SetTextureStageState(0, TSS::AlphaOp, top::Modulate);
}

void CTLShader::BeginPass() {
    BeginScreenPass();
    // Disabling stage 1 ends the texture cascade here; otherwise a light map stage set by an
    // earlier pass would still be applied.
    if (Device* device = GetD3DDevice())
        device->SetTextureStageState(1, TSS::ColorOp, top::Disable);
}

bool CTLShader::Init() {
    usable = 1;
    hardware = 0;
    return true;
}

void CTL_LightMapShader::BeginPass() {
    BeginScreenPass();
    Device* device = GetD3DDevice();
    if (!device)
        return;
    // The stage's alpha stays as it was: the light map only darkens the colour.
    device->SetTextureStageState(1, TSS::TexCoordIndex, 1);
    device->SetTextureStageState(1, TSS::ColorArg1, ta::Texture);
    // Current is the result of stage 0, so BeginScreenPass has to set up that stage first.
    device->SetTextureStageState(1, TSS::ColorArg2, ta::Current);
    device->SetTextureStageState(1, TSS::ColorOp, lightingParameters.lightMapColorOp);
}

bool CTL_LightMapShader::Init() {
    CD3DRasterizer* r = GetD3DRasterizer();
    hardware = 0;
    // Without a rasterizer this gives 0, and Init reports failure.
    usable = r && r->SupportsTwoTextureStages() ? 1 : 0;
    return usable != 0;
}

std::uint32_t CSimpleLineShader::GetVertexShader() const {
    return fvf::XYZ | fvf::Diffuse | fvf::Specular;
}

void CSimpleLineShader::BeginPass() {
    CD3DRasterizer* r = GetD3DRasterizer();
    Device* device = GetD3DDevice();
    if (!r || !device)
        return;
    device->SetRenderState(RenderState::EmissiveMaterialSource, mcs::Material);
    device->SetRenderState(RenderState::AmbientMaterialSource, mcs::Color1);
    device->SetRenderState(RenderState::DiffuseMaterialSource, mcs::Color1);
    device->SetRenderState(RenderState::SpecularMaterialSource, mcs::Color2);
    // The queued lines are in world space.
    device->SetTransform(TransformType::World, Matrix::Identity());
    // The Color1 and Color2 sources above take effect only while ColorVertex is on; otherwise
    // Direct3D uses the material's colours.
    device->SetRenderState(RenderState::ColorVertex, 1);
    // Lighting must be on for the ambient light to scale the vertex colour.
    device->SetRenderState(RenderState::Lighting, 1);
    device->SetRenderState(RenderState::SpecularEnable, 0);
    // Lit by the ambient light alone: the vertex colour times the light scale.
    r->SetLights(nullptr);
}

bool CSimpleLineShader::Init() {
    CD3DRasterizer* r = GetD3DRasterizer();
    // Both fields get the same value, so without hardware transform and lighting the shader is
    // unusable.
    usable = hardware = r && r->HasHardwareTnL() ? 1 : 0;
    return usable != 0;
}
