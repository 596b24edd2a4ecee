/*
 * Draws meshes through one of two vertex programs that compute the fog themselves, with or without
 * a light map. Init creates the program; after that BeginPass loads the constants of a pass,
 * SetObject the matrices of an instance and SetSection the texture transform, each into its own
 * registers. The registers are c0 to c3 for the clip matrix, c4 to c6 for the world matrix, c7 for
 * the eye, c8 and c9 for fog and fixed values, c10 and c11 for the texture transform. That layout
 * is shared with the programs, so neither side can change alone.
 */
#include "engine/render/terrain_fog_shaders.h"

#include "engine/core/debug.h"
#include "engine/core/fog_settings.h"
#include "engine/core/matrix4.h"
#include "engine/core/view_parameters.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/height_fog_programs.h"
#include "engine/render/render_mesh.h"
#include "engine/render/source_vertex_shaders.h"

using namespace platform::gfx;
using TSS = TextureStageState;

namespace {

// Rows 0..count-1 of the transpose of m, one constant register each.
void SetTransposedRows(Device* device, std::uint32_t reg, const TMatrix4& m, std::uint32_t count) {
    // Room for four registers, so count must not exceed 4. Register i receives column i of m,
    // which lets a program form output component i as one dot product with the vertex; the x
    // translation m.m[3][0], for example, ends up in rows[0][3].
    float rows[4][4];
    for (std::uint32_t i = 0; i < count; ++i)
        for (int j = 0; j < 4; ++j)
            rows[i][j] = m.m[j][i];
    device->SetVertexShaderConstant(reg, rows, count);
}

} // namespace

// A handle is valid only on the device that made it, so the delete goes to programDevice and not
// to whatever GetD3DDevice returns by now.
CTerrainFogShader::~CTerrainFogShader() {
    // The rasterizer clears its shader list before its device goes.
    if (handle && programDevice)
        programDevice->DeleteVertexShader(handle);
}

// The answer depends on hardware, which CreateProgram may clear, so it holds only after Init. A
// program in software processing needs vertex buffers made for software processing.
std::int32_t CTerrainFogShader::GetBufferType() const {
    return static_cast<std::int32_t>(hardware ? buffertype::kSourceVC : buffertype::kSourceVCSoftware);
}

void CTerrainFogShader::BeginPass() {
    CD3DRasterizer* r = GetD3DRasterizer();
    Device* device = GetD3DDevice();
    if (!r || !device)
        return;
    // The fog value comes from the program.
    device->SetRenderState(RenderState::FogVertexMode, fogmode::None);
    device->SetRenderState(RenderState::FogTableMode, fogmode::None);
    device->SetRenderState(RenderState::Lighting, 0);
    device->SetRenderState(RenderState::ColorVertex, 0);
    // Each stage goes back to its own coordinate set with the fixed-function transform off, as the
    // program applies the texture transform itself. Otherwise settings from an earlier shader
    // would carry over.
    for (std::uint32_t stage = 0; stage < 3; ++stage) {
        device->SetTextureStageState(stage, TSS::TexCoordIndex, stage);
        device->SetTextureStageState(stage, TSS::TextureTransformFlags, ttff::Disable);
    }
    // Without a camera the eye stays at the world origin.
    float eye[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (r->camera) {
        const TVector& p = r->camera->orientation.position;
        eye[0] = p.x;
        eye[1] = p.y;
        eye[2] = p.z;
    }
    device->SetVertexShaderConstant(7, eye, 1);
    // In order: fog end elevation, inverse band height, inverse zero visibility distance and
    // camera offset. These starting values are what the program sees when there are no fog
    // settings or fog is disabled.
    float c8[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    if (const FogSettings* fog = r->fog; fog && fog->enabled) {
        // Constant fog: an end elevation no vertex reaches makes h 1 everywhere.
        c8[0] = fog->params.constantFog ? 100000.0f : fog->params.fogEndElevation;
        c8[1] = fog->params.constantFog ? 1.0f : fog->invBandHeight;
        c8[2] = fog->invZeroVisibility;
        c8[3] = fog->cameraOffset;
    }
    device->SetVertexShaderConstant(8, c8, 1);
    const float c9[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    device->SetVertexShaderConstant(9, c9, 1);
}

void CTerrainFogShader::SetObject(CRenderInstance* instance) {
    CD3DRasterizer* r = GetD3DRasterizer();
    Device* device = GetD3DDevice();
    if (!r || !device)
        return;
    TMatrix4 world;
    if (instance)
        instance->GetWorldTransform().GetMatrix4(world);
    TMatrix4 clip;
    world.Multiply(r->view, clip);
    // The order is world, view, projection. clip is both input and output here, so
    // TMatrix4::Multiply has to allow its result to overwrite an operand.
    clip.Multiply(r->projection, clip);
    SetTransposedRows(device, 0, clip, 4);
    // Three registers are enough for the world position: the fourth column of an affine transform
    // only yields w = 1.
    SetTransposedRows(device, 4, world, 3);
    r->SetInstanceMaterial(instance);
}

void CTerrainFogShader::SetMaterial(CTexture* texture) {
    if (CD3DRasterizer* r = GetD3DRasterizer())
        r->BindTextures(texture, nullptr, 0);
}

void CTerrainFogShader::SetSection(CRenderInstance* instance, std::int32_t section) {
    CD3DRasterizer* r = GetD3DRasterizer();
    if (!r)
        return;
    // Section -1 or a null instance unbinds the textures and leaves c10 and c11 as they were.
    if (section == -1 || !instance) {
        r->BindTextures(nullptr, nullptr, 0);
        return;
    }
    // The texture itself is bound by SetMaterial.
    if (instance->mesh && section >= 0)
        SetTextureTransform(instance, instance->mesh->SectionTextureIndex(static_cast<std::uint32_t>(section)));
}

// Light maps need a second texture stage beside the base texture, so the requirement grows with
// lightMapped. Hardware processing is required even though CreateProgram can fall back to software
// for a program the device refuses.
bool CTerrainFogShader::CanCreate(bool lightMapped) const {
    CD3DRasterizer* r = GetD3DRasterizer();
    return r && GetD3DDevice() && r->HasHardwareTnL() && (!lightMapped || r->SupportsTwoTextureStages());
}

bool CTerrainFogShader::Init() {
    if (!CanCreate(false)) {
        usable = hardware = 0;
        return false;
    }
    return CreateProgram(false);
}

// When the index is negative or past the mesh's textures nothing is sent, and c10 and c11 keep the
// transform of the previous section.
void CTerrainFogShader::SetTextureTransform(CRenderInstance* instance, std::int32_t textureIndex) {
    Device* device = GetD3DDevice();
    if (!device || !instance || !instance->mesh || textureIndex < 0 ||
        static_cast<std::uint32_t>(textureIndex) >= instance->mesh->TextureCount())
        return;
    // An instance without a transform for the texture draws it untransformed.
    TMatrix4 m;
    if (static_cast<std::size_t>(textureIndex) < instance->textureTransforms.size())
        instance->textureTransforms[static_cast<std::size_t>(textureIndex)].GetMatrix4(m);
    // Two rows are sent, one each for u and v.
    SetTransposedRows(device, 10, m, 2);
}

// Can be called again: an earlier program is deleted first, on the device that made it.
bool CTerrainFogShader::CreateProgram(bool lightMapped) {
    Device* device = GetD3DDevice();
    if (!device)
        return false;
    const std::span<const std::uint32_t> declaration = lightMapped ? LMFogDeclaration() : PrelitVCDeclaration();
    const std::span<const std::uint32_t> program = lightMapped ? LMFogProgram() : PrelitVCProgram();
    if (handle && programDevice)
        programDevice->DeleteVertexShader(handle);
    // Cleared at once, so the destructor cannot delete the old program a second time if both
    // attempts below fail.
    handle = 0;
    usable = hardware = 1;
    programDevice = device;
    if (Succeeded(device->CreateVertexShader(declaration.data(), declaration.size(), program.data(), program.size(),
                                             &handle, 0)))
        return true;
    DebugOutputString(lightMapped ? "Lightmap Height Fog Shader Running in Software!\n"
                                  : "Height Fog Shader Running in Software!\n");
    // Set before the second attempt; from here on GetBufferType names the software buffer kind.
    hardware = 0;
    return Succeeded(device->CreateVertexShader(declaration.data(), declaration.size(), program.data(), program.size(),
                                                &handle, usage::SoftwareProcessing));
}

std::int32_t CTerrainLMFogShader::GetBufferType() const {
    return static_cast<std::int32_t>(hardware ? buffertype::kSourceVCT2 : buffertype::kSourceVCT2Software);
}

// SetMaterial is empty in this class, so both textures are bound here, together with the base
// texture's transform. Textures that FindSectionTextures cannot find are bound as null.
void CTerrainLMFogShader::SetSection(CRenderInstance* instance, std::int32_t section) {
    CD3DRasterizer* r = GetD3DRasterizer();
    if (!r)
        return;
    if (section == -1 || !instance) {
        r->BindTextures(nullptr, nullptr, 0);
        return;
    }
    CTexture* base = nullptr;
    CTexture* lightMap = nullptr;
    FindSectionTextures(instance, section, &base, &lightMap);
    if (instance->mesh && section >= 0)
        SetTextureTransform(instance, instance->mesh->SectionTextureIndex(static_cast<std::uint32_t>(section)));
    r->BindTextures(base, lightMap, 0);
}

bool CTerrainLMFogShader::Init() {
    if (!CanCreate(true)) {
        usable = hardware = 0;
        return false;
    }
    return CreateProgram(true);
}
