#pragma once
// Mesh shaders over the device's fixed-function transform and lighting: plain meshes, meshes with
// a colour per vertex (added as emissive light) and light-mapped meshes, each instance with its
// own linear fog range from the level's fog band and its height.

#include "engine/render/shader_interface.h"

#include <cstdint>

class CSourceVertexShader : public CShaderInterface {
public:
    std::uint32_t GetShaderType() const override { return shadertype::kSource; }
    std::uint32_t GetVertexShader() const override;
    std::int32_t GetBufferType() const override { return buffertype::kBasicSource; }
    void BeginPass() override;
    void SetObject(CRenderInstance* instance) override;
    void SetMaterial(CTexture* texture) override;
    bool Init() override;

    std::uint32_t savedAmbient = 0; // AMBIENT as it stood after the last SetObject
    std::uint32_t lightCount = 0;   // device lights that SetObject enabled
    std::uint8_t lightsOn = 0;      // 0 while an unlit texture has switched them off
};

class CSourceVertexShaderVC : public CSourceVertexShader {
public:
    std::uint32_t GetShaderType() const override { return shadertype::kSourceVC; }
    std::uint32_t GetVertexShader() const override;
    std::int32_t GetBufferType() const override { return buffertype::kSourceVC; }
    void BeginPass() override;
    void SetMaterial(CTexture* texture) override;
};

class CSourceVertexShaderLightmaps : public CSourceVertexShader {
public:
    std::uint32_t GetShaderType() const override { return shadertype::kSourceLightmaps; }
    std::uint32_t GetVertexShader() const override;
    std::int32_t GetBufferType() const override { return buffertype::kSourceVCT2; }
    void BeginPass() override;
    void SetObject(CRenderInstance* instance) override;
    void SetMaterial(CTexture*) override {}
    void SetSection(CRenderInstance* instance, std::int32_t section) override;
    bool Init() override;
};

// FOGSTART and FOGEND of an instance from the rasterizer's fog settings and the instance's
// height (the silhouette mode of its topmost owner draws it wholly in the fog colour).
void ComputeInstanceFogRange(CRenderInstance* instance, float* fogStart, float* fogEnd);
// The base texture and light-map page of a section's first face (none out of range).
void FindSectionTextures(CRenderInstance* instance, std::int32_t section, CTexture** base, CTexture** lightMap);
