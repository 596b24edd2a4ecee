#pragma once
// The two height-fog vertex programs as shaders: instances inside the level's fog band and meshes
// with animated textures. Without hardware vertex processing they run in software and draw from
// the software buffer kinds.

#include "engine/render/shader_interface.h"

#include <cstdint>

namespace platform::gfx {
class Device;
}

class CTerrainFogShader : public CShaderInterface {
public:
    ~CTerrainFogShader() override;
    std::uint32_t GetShaderType() const override { return shadertype::kTerrainFog; }
    std::uint32_t GetVertexShader() const override { return handle; }
    std::int32_t GetBufferType() const override;
    void BeginPass() override;
    void SetObject(CRenderInstance* instance) override;
    void SetMaterial(CTexture* texture) override;
    void SetSection(CRenderInstance* instance, std::int32_t section) override;
    bool Init() override;

    std::uint32_t handle = 0; // the vertex program, 0 until created

protected:
    // c10 and c11: the instance's texture transform of that texture index.
    void SetTextureTransform(CRenderInstance* instance, std::int32_t textureIndex);
    // Hardware processing first, software processing when the device refuses it; the debug
    // text names the program that fell back.
    bool CreateProgram(bool lightMapped);
    // Whether Init may make the program on this device.
    bool CanCreate(bool lightMapped) const;

    platform::gfx::Device* programDevice = nullptr; // the device that holds the handle
};

class CTerrainLMFogShader : public CTerrainFogShader {
public:
    std::uint32_t GetShaderType() const override { return shadertype::kTerrainLMFog; }
    std::int32_t GetBufferType() const override;
    void SetMaterial(CTexture*) override {}
    void SetSection(CRenderInstance* instance, std::int32_t section) override;
    bool Init() override;
};
