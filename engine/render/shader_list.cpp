// The rasterizer's shader list and the choice of the shader that draws a mesh.

#include "engine/core/debug.h"
#include "engine/core/fog_settings.h"
#include "engine/render/d3d_rasterizer.h"
#include "engine/render/dynamic_shader.h"
#include "engine/render/render_mesh.h"
#include "engine/render/source_vertex_shaders.h"
#include "engine/render/terrain_fog_shaders.h"
#include "engine/render/texture.h"
#include "engine/render/tl_shaders.h"

// Fills and empties the rasterizer's shader list and picks from it the shader that draws a mesh.
// CreateShaders puts the fixed shaders in the first eight slots, and BindMeshToShader appends
// dynamic shaders behind them as meshes need them. Both kinds are looked up through GetShader, so
// CreateShaders has to run before a mesh is bound. The list owns the shaders; callers get plain
// pointers that end with ClearShaders.
void SetGlobalD3DRasterizer(CD3DRasterizer* rasterizer);

void CD3DRasterizer::CreateShaders(CD3DRasterizer* rasterizer) {
    SetGlobalD3DRasterizer(rasterizer);
    // The order of these eight calls is fixed: GetShader uses a fixed type id as the slot number,
    // so CTLShader must land in slot 0 and CTerrainLMFogShader in slot 7.
    shaders.push_back(std::make_unique<CTLShader>());
    shaders.push_back(std::make_unique<CTL_LightMapShader>());
    shaders.push_back(std::make_unique<CSimpleLineShader>());
    shaders.push_back(std::make_unique<CSourceVertexShader>());
    shaders.push_back(std::make_unique<CSourceVertexShaderVC>());
    shaders.push_back(std::make_unique<CSourceVertexShaderLightmaps>());
    shaders.push_back(std::make_unique<CTerrainFogShader>());
    shaders.push_back(std::make_unique<CTerrainLMFogShader>());
    for (auto& shader : shaders)
        shader->Init();
}

CShaderInterface* CD3DRasterizer::GetShader(std::uint32_t type) {
    if (type < shadertype::kFixedCount)
        return type < shaders.size() ? shaders[type].get() : nullptr;
    // Dynamic shaders sit in order of creation, so their slot says nothing about their id: type 13
    // may be in slot 8 and is found only by comparing ids.
    for (std::size_t i = shadertype::kFixedCount; i < shaders.size(); ++i)
        if (shaders[i] && shaders[i]->GetShaderType() == type)
            return shaders[i].get();
    return nullptr;
}

void CD3DRasterizer::ClearShaders() {
    // Dropped first so that it does not outlive the shader it may point to.
    currentShader = nullptr;
    for (auto& shader : shaders)
        shader.reset();
    shaders.clear();
}

void CD3DRasterizer::DestroyShaders() {
    ClearShaders();
    shaders.shrink_to_fit();
}

CShaderInterface* CD3DRasterizer::BindMeshToShader(CRenderMesh* mesh, CRenderInstance* instance, CTexture*) {
    if (!mesh || !HasHardwareTnL())
        return nullptr;
    const bool vertexShaders = HasVertexShaders();
    bool animated = false;
    if (vertexShaders) {
        // Stops at the first animated texture. Without vertex shaders the loop is skipped and
        // animated stays false.
        for (std::uint32_t i = 0, n = mesh->TextureCount(); i < n && !animated; ++i)
            if (const CTexture* texture = mesh->GetTexture(i))
                animated = texture->animation != nullptr;
    }
    const bool skinned = mesh->TextureOwner()->skin != nullptr;
    const bool waveWarp = mesh->waveWarp != nullptr;
    const bool refraction = instance && instance->refraction;
    if (skinned || waveWarp || refraction) {
        // Without vertex shaders a skinned mesh gets no shader, while wave warp or refraction
        // alone falls back to the plain source shader.
        if (!vertexShaders)
            return skinned ? nullptr : GetShader(shadertype::kSource);
        DynamicShaderConfig config;
        config.influences = skinned ? 4 : 0;
        config.pointLights = config.directionalLights = refraction ? 1 : 2;
        config.cubeReflection = SupportsCubeMaps() ? 1 : 0;
        config.heightFog = 1;
        config.textureTransform = animated ? 1 : 0;
        config.waveWarp = waveWarp ? 1 : 0;
        config.refraction = refraction ? 1 : 0;
        // Adding 8 keeps dynamic ids clear of the fixed ids 0 to 7; key 0 becomes type 8.
        const std::uint32_t type = 8 + config.GetKey();
        auto* shader = static_cast<CDynamicShader*>(GetShader(type));
        if (!shader) {
            auto made = std::make_unique<CDynamicShader>(config);
            shader = made.get();
            shader->Init();
            // Stored even when linking failed, so the next mesh with this configuration finds it
            // instead of building it again.
            shaders.push_back(std::move(made));
        }
        // A shader that could not be linked is never applied: the mesh takes the renderer's own
        // path instead.
        if (!shader->IsLinked())
            return nullptr;
        if (SkinData* skin = mesh->skin.get()) {
            mesh->BuildSectionBonePalettes(shader->paletteSize);
            if (skin->paletteSize > shader->paletteSize) {
                DebugPrintf("Incompatable Palette Sizes! Mesh uses %d and shader uses %d. Re-export the mesh to reduce "
                            "its size!\n",
                            static_cast<int>(skin->paletteSize), static_cast<int>(shader->paletteSize));
                DebugPrintf("Mesh name: %s\n", mesh->name.c_str());
            }
        }
        return shader;
    }
    bool inFog = animated;
    if (!animated) {
        if (!instance)
            return GetShader(shadertype::kSource);
        const TVector& position = instance->GetWorldTransform().position;
        inFog = fog && fog->IsObjectInFog(mesh->boundingBox, position);
        if (!inFog) {
            // Light maps take precedence over vertex colours, here and in the fog choice below.
            if (!instance->lightMapFaces.empty())
                return GetShader(shadertype::kSourceLightmaps);
            if (instance->vertexColors || instance->HasVertexLightList())
                return GetShader(shadertype::kSourceVC);
            return GetShader(shadertype::kSource);
        }
    }
    // Only a mesh in fog can get here without vertex shaders, since animated is then false.
    if (!vertexShaders)
        return nullptr;
    if (!instance)
        return GetShader(shadertype::kSource);
    if (!instance->lightMapFaces.empty())
        return GetShader(shadertype::kTerrainLMFog);
    if (instance->vertexColorsFog || instance->HasVertexLightList())
        return GetShader(shadertype::kTerrainFog);
    return GetShader(shadertype::kSource);
}
