/*
 * Sets up fixed-function vertex processing for three kinds of mesh. BeginPass sets the states a
 * whole pass shares, SetObject those of one instance (world matrix, material, lights, linear fog
 * range), and SetMaterial or SetSection then binds textures, so the calls come in that order. The
 * plain variant also carries the light count and ambient colour from SetObject to SetMaterial,
 * which switches lighting off for unlit textures and on again after them. Init decides whether the
 * device can run the variant.
 */
#include "engine/render/source_vertex_shaders.h"

#include "engine/core/fog_settings.h"
#include "engine/core/matrix4.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/lighting_parameters.h"
#include "engine/render/render_mesh.h"
#include "engine/render/texture.h"

#include <algorithm>
#include <cfloat>
#include <vector>

using namespace platform::gfx;

namespace {

// Refilled at every SetObject of a lit instance; shared by the whole family.
std::vector<CRenderLight*>& SharedLights() {
    static std::vector<CRenderLight*> lights;
    return lights;
}

void SetWorldTransform(Device* device, CRenderInstance* instance) {
    TMatrix4 world;
    if (instance)
        instance->GetWorldTransform().GetMatrix4(world);
    Matrix m;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m.m[i][j] = world.m[i][j];
    device->SetTransform(TransformType::World, m);
}

// Linear vertex fog, measured by range from the eye instead of view depth. Start and end go
// through FloatBits because a render state takes a 32-bit integer, and the device reads these two
// as the bits of a float.
void SetInstanceFog(Device* device, CRenderInstance* instance) {
    float start = 0.0f, end = 0.0f;
    ComputeInstanceFogRange(instance, &start, &end);
    device->SetRenderState(RenderState::FogVertexMode, fogmode::Linear);
    device->SetRenderState(RenderState::RangeFogEnable, 1);
    device->SetRenderState(RenderState::FogStart, FloatBits(start));
    device->SetRenderState(RenderState::FogEnd, FloatBits(end));
}

// The emissive source is the one thing the variants choose: the material, or the vertex colour
// where the vertices carry one. Ambient, specular and diffuse come from the material.
void SetMaterialSources(Device* device, std::uint32_t emissive) {
    device->SetRenderState(RenderState::EmissiveMaterialSource, emissive);
    device->SetRenderState(RenderState::AmbientMaterialSource, mcs::Material);
    device->SetRenderState(RenderState::SpecularMaterialSource, mcs::Material);
    device->SetRenderState(RenderState::DiffuseMaterialSource, mcs::Material);
}

} // namespace

// The silhouette flag is read from the topmost LOD owner, so a detail level follows the object it
// stands in for. The silhouette and no-fog cases return fixed ranges; otherwise the range comes
// from the fog settings and the instance's height.
void ComputeInstanceFogRange(CRenderInstance* instance, float* fogStart, float* fogEnd) {
    CRenderInstance* root = instance ? instance->GetLodOwnerRoot() : nullptr;
    if (root && root->silhouette) {
        // Wholly in the fog colour.
        *fogStart = 0.0f;
        *fogEnd = 1.0f;
        return;
    }
    CD3DRasterizer* r = GetD3DRasterizer();
    const FogSettings* fog = r ? r->fog : nullptr;
    // Without enabled fog the range starts 500000 units out, so anything nearer gets no fog even
    // though SetInstanceFog leaves the fog mode on linear.
    if (!fog || !fog->enabled) {
        *fogStart = 500000.0f;
        *fogEnd = 1000000.0f;
        return;
    }
    // One factor for the whole instance, taken at the z of its world position, so all vertices of
    // a tall mesh share it. A null instance counts as height 0.
    const float h = fog->HeightFactor(instance ? instance->GetWorldTransform().position.z : 0.0f);
    // Deeper in the band the fog closes in sooner; above it there is none.
    double end = h == 0.0f ? FLT_MAX : static_cast<double>(fog->params.zeroVisibilityDistance) / h;
    // Linear fog at distance 0 is -start / (end - start); setting that to k gives this start. With
    // a zero visibility distance of 8000, h 0.5 and k 0.2, end is 16000 and start is -3200 / 0.8 =
    // -4000, and 4000 / 20000 is 0.2 again. A k outside 0..1 starts the fog at the eye, which also
    // avoids dividing by zero at k = 1.
    const double k = fog->cameraOffset;
    double start = k > 0.0 && k < 1.0 ? -(k * end) / (1.0 - k) : 0.0;
    // The camera offset floors the fog amount at k. Far above the band the span from start to end
    // would leave the float range, and the device would then fog the object fully: both ends
    // shrink together, which keeps the fog at every distance the camera can see.
    const double span = end - start, limit = static_cast<double>(FLT_MAX) / 2.0;
    // One common factor keeps the ratio of start to span, and so the fog amount k at the eye. With
    // h 0 and k 0.2 the span is 1.25 x FLT_MAX, the factor 0.4, and the ends become 0.4 and -0.1 x
    // FLT_MAX. Doubles are needed because that span does not fit a float.
    if (start != 0.0 && span > limit) {
        end *= limit / span;
        start *= limit / span;
    }
    *fogEnd = static_cast<float>(end);
    *fogStart = static_cast<float>(start);
}

// Goes from the section to its first face and takes that face's texture and light-map page for the
// whole section. Both results are cleared first, so an early return leaves null for whatever was
// not found.
void FindSectionTextures(CRenderInstance* instance, std::int32_t section, CTexture** base, CTexture** lightMap) {
    *base = *lightMap = nullptr;
    CRenderMesh* mesh = instance ? instance->mesh : nullptr;
    if (!mesh || section < 0 || static_cast<std::uint32_t>(section) >= mesh->sections.SectionCount())
        return;
    const std::uint32_t face = mesh->sections.faceStart[static_cast<std::size_t>(section)];
    if (face >= mesh->faces.size())
        return;
    // -1 turns into an index past every table.
    *base = instance->GetTexture(static_cast<std::uint32_t>(mesh->faces[face].textureIndex));
    // The face records belong to the instance itself, the pages to its topmost LOD owner. An
    // instance without light-map faces still gets its base texture.
    if (face >= instance->lightMapFaces.size())
        return;
    const std::uint32_t page = instance->lightMapFaces[face].page;
    const CRenderInstance* root = instance->GetLodOwnerRoot();
    if (root && page < root->lightMapPages.size())
        *lightMap = root->lightMapPages[page];
}

std::uint32_t CSourceVertexShader::GetVertexShader() const {
    return fvf::XYZ | fvf::Normal | fvf::Tex1;
}

// These vertices have no colour, so vertex colours are off and all four material sources read the
// material.
void CSourceVertexShader::BeginPass() {
    Device* device = GetD3DDevice();
    if (!device)
        return;
    SetMaterialSources(device, mcs::Material);
    device->SetRenderState(RenderState::ColorVertex, 0);
    device->SetRenderState(RenderState::Lighting, 1);
    device->SetRenderState(RenderState::SpecularEnable, 0);
}

// Has to run before SetMaterial for each instance: it records the light count and ambient colour
// that SetMaterial restores after an unlit texture.
void CSourceVertexShader::SetObject(CRenderInstance* instance) {
    CD3DRasterizer* r = GetD3DRasterizer();
    Device* device = GetD3DDevice();
    if (!r || !device)
        return;
    std::uint32_t count = 0;
    if (instance && instance->receivesLights) {
        std::vector<CRenderLight*>& lights = SharedLights();
        lights.clear();
        instance->CollectLights(lights);
        count = r->SetLights(&lights);
    } else {
        count = r->SetLights(nullptr);
    }
    // What an unlit texture switches off and back on again.
    std::uint32_t ambient = 0;
    // Read back after SetLights, so the value restored later is the one in force with this
    // instance's lights.
    device->GetRenderState(RenderState::Ambient, ambient);
    savedAmbient = ambient;
    lightCount = count;
    lightsOn = 1;
    SetWorldTransform(device, instance);
    r->SetInstanceMaterial(instance);
    SetInstanceFog(device, instance);
}

// lightsOn remembers the current state, so the device is touched only when lit and unlit textures
// alternate. For lit, unlit, unlit, lit the lights go off once and on once.
void CSourceVertexShader::SetMaterial(CTexture* texture) {
    CD3DRasterizer* r = GetD3DRasterizer();
    Device* device = GetD3DDevice();
    if (!r || !device)
        return;
    r->BindTextures(texture, nullptr, 0);
    const bool unlit = texture && (texture->flags & texflag::kUnlit);
    if (unlit) {
        if (!lightsOn)
            return;
        // Lights occupy device slots 0 to lightCount - 1, as SetLights counted them. With them
        // off, a white ambient, passed through the colour transform, is the light that remains.
        for (std::uint32_t i = 0; i < lightCount; ++i)
            device->LightEnable(i, false);
        device->SetRenderState(RenderState::Ambient, lightingParameters.colorTransform(0xFFFFFFFF));
        lightsOn = 0;
    } else if (!lightsOn) {
        for (std::uint32_t i = 0; i < lightCount; ++i)
            device->LightEnable(i, true);
        device->SetRenderState(RenderState::Ambient, savedAmbient);
        lightsOn = 1;
    }
}

// Both flags get the same value: there is no software fallback here, so without hardware transform
// and lighting the shader is not usable.
bool CSourceVertexShader::Init() {
    CD3DRasterizer* r = GetD3DRasterizer();
    usable = hardware = r && r->HasHardwareTnL() ? 1 : 0;
    return usable != 0;
}

// The flags must match the vertex layout of the buffers named by GetBufferType; this variant adds
// a diffuse colour to each vertex.
std::uint32_t CSourceVertexShaderVC::GetVertexShader() const {
    return fvf::XYZ | fvf::Normal | fvf::Diffuse | fvf::Tex1;
}

void CSourceVertexShaderVC::BeginPass() {
    Device* device = GetD3DDevice();
    if (!device)
        return;
    // The vertex colour adds to the lit colour as emissive light.
    SetMaterialSources(device, mcs::Color1);
    device->SetRenderState(RenderState::ColorVertex, 1);
    device->SetRenderState(RenderState::Lighting, 1);
    device->SetRenderState(RenderState::SpecularEnable, 0);
}

// Binds the texture without looking at its unlit flag, so the lights set by the inherited
// SetObject stay on for every section.
void CSourceVertexShaderVC::SetMaterial(CTexture* texture) {
    if (CD3DRasterizer* r = GetD3DRasterizer())
        r->BindTextures(texture, nullptr, 0);
}

std::uint32_t CSourceVertexShaderLightmaps::GetVertexShader() const {
    return fvf::XYZ | fvf::Normal | fvf::Tex2;
}

void CSourceVertexShaderLightmaps::BeginPass() {
    Device* device = GetD3DDevice();
    if (!device)
        return;
    device->SetRenderState(RenderState::Lighting, 1);
    SetMaterialSources(device, mcs::Material);
    device->SetRenderState(RenderState::Lighting, 1);
    device->SetRenderState(RenderState::SpecularEnable, 0);
}

// Leaves savedAmbient, lightCount and lightsOn alone: SetMaterial does nothing in this class, so
// no one reads them.
void CSourceVertexShaderLightmaps::SetObject(CRenderInstance* instance) {
    CD3DRasterizer* r = GetD3DRasterizer();
    Device* device = GetD3DDevice();
    if (!r || !device)
        return;
    SetWorldTransform(device, instance);
    r->SetInstanceMaterial(instance);
    // The light map supplies the lighting.
    r->SetLights(nullptr);
    SetInstanceFog(device, instance);
}

// Binds base texture and light map in one call, which is why SetMaterial is empty here. Section -1
// or a null instance unbinds both.
void CSourceVertexShaderLightmaps::SetSection(CRenderInstance* instance, std::int32_t section) {
    CD3DRasterizer* r = GetD3DRasterizer();
    if (!r)
        return;
    CTexture* base = nullptr;
    CTexture* lightMap = nullptr;
    if (section != -1 && instance)
        FindSectionTextures(instance, section, &base, &lightMap);
    r->BindTextures(base, lightMap, 0);
}

// Needs two texture stages on top of hardware processing, as the base texture and the light map
// are drawn together.
bool CSourceVertexShaderLightmaps::Init() {
    CD3DRasterizer* r = GetD3DRasterizer();
    usable = hardware = r && r->HasHardwareTnL() && r->SupportsTwoTextureStages() ? 1 : 0;
    return usable != 0;
}
