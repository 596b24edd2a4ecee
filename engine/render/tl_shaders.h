#pragma once
// The rasterizer's own shaders: pre-transformed, pre-lit screen vertices with one texture or a
// second one modulated on top, and untransformed coloured lines in world space.

#include "engine/render/shader_interface.h"

class CTLShader : public CShaderInterface {
public:
    std::uint32_t GetShaderType() const override { return shadertype::kTL; }
    std::uint32_t GetVertexShader() const override;
    std::int32_t GetBufferType() const override { return buffertype::kTL; }
    void BeginPass() override;
    bool Init() override;

protected:
    // Lighting off, colours from the vertices, stage 0 modulating the texture.
    void BeginScreenPass();
};

class CTL_LightMapShader : public CTLShader {
public:
    std::uint32_t GetShaderType() const override { return shadertype::kTLLightMap; }
    void BeginPass() override;
    bool Init() override;
};

class CSimpleLineShader : public CShaderInterface {
public:
    std::uint32_t GetShaderType() const override { return shadertype::kSimpleLine; }
    std::uint32_t GetVertexShader() const override;
    std::int32_t GetBufferType() const override { return buffertype::kLine; }
    void BeginPass() override;
    bool Init() override;
};
