#pragma once
// The ten buffer kinds of the buffer pool, each with its vertex layout and the writer that puts
// one mesh vertex into it. Writers read only what lies inside the mesh's and the instance's
// tables: a corner past a table gets zeros, a missing per-corner colour white and missing
// light-map data (0, 0).

#include "engine/render/shader_interface.h"

#include <cstdint>

struct SkinData;

// Pre-transformed screen vertices: filled by the rasterizer's own drawing.
class CTLBuffer : public CBufferInterface {
public:
    std::uint32_t GetBufferType() const override { return buffertype::kTL; }
    std::uint32_t GetVertexFormat() const override { return 708; }
    std::uint32_t GetVertexSize() const override { return 40; }
    void WriteFaceVertex(CRenderInstance*, std::uint32_t, std::uint32_t, std::uint8_t*) const override {}
};

// World-space line vertices: filled by the rasterizer's line drawing.
class CLineBuffer : public CBufferInterface {
public:
    std::uint32_t GetBufferType() const override { return buffertype::kLine; }
    std::uint32_t GetVertexFormat() const override { return 194; }
    std::uint32_t GetVertexSize() const override { return 20; }
    void WriteFaceVertex(CRenderInstance*, std::uint32_t, std::uint32_t, std::uint8_t*) const override {}
};

// Position, normal, texture coordinates.
class CBasicSourceBuffer : public CBufferInterface {
public:
    std::uint32_t GetBufferType() const override { return buffertype::kBasicSource; }
    std::uint32_t GetVertexFormat() const override { return 274; }
    std::uint32_t GetVertexSize() const override { return 32; }
    void WriteFaceVertex(CRenderInstance* instance, std::uint32_t face, std::uint32_t corner,
                         std::uint8_t* out) const override;
};

class CBasicSourceBufferSoftware : public CBasicSourceBuffer {
public:
    std::uint32_t GetBufferType() const override { return buffertype::kBasicSourceSoftware; }
    bool IsSoftware() const override { return true; }
};

// Position, normal, the instance's colour of the corner, texture coordinates.
class CSourceVCBuffer : public CBufferInterface {
public:
    std::uint32_t GetBufferType() const override { return buffertype::kSourceVC; }
    std::uint32_t GetVertexFormat() const override { return 338; }
    std::uint32_t GetVertexSize() const override { return 36; }
    void WriteFaceVertex(CRenderInstance* instance, std::uint32_t face, std::uint32_t corner,
                         std::uint8_t* out) const override;
};

class CSourceVCBufferSoftware : public CSourceVCBuffer {
public:
    std::uint32_t GetBufferType() const override { return buffertype::kSourceVCSoftware; }
    bool IsSoftware() const override { return true; }
};

// Position, normal, texture coordinates, the instance's light-map coordinates.
class CSourceVCBufferT2 : public CBufferInterface {
public:
    std::uint32_t GetBufferType() const override { return buffertype::kSourceVCT2; }
    std::uint32_t GetVertexFormat() const override { return 530; }
    std::uint32_t GetVertexSize() const override { return 40; }
    void WriteFaceVertex(CRenderInstance* instance, std::uint32_t face, std::uint32_t corner,
                         std::uint8_t* out) const override;
};

class CSourceVCBufferT2Software : public CSourceVCBufferT2 {
public:
    std::uint32_t GetBufferType() const override { return buffertype::kSourceVCT2Software; }
    bool IsSoftware() const override { return true; }
};

// The dynamic shader's compressed vertex, read through a vertex declaration as eight colours:
// quantised position and texture coordinates, two basis vectors, four bone weights and bone
// matrix offsets, the wave-warp word.
class CDynamicBuffer32 : public CBufferInterface {
public:
    std::uint32_t GetBufferType() const override { return buffertype::kDynamic32; }
    std::uint32_t GetVertexFormat() const override { return 0; }
    std::uint32_t GetVertexSize() const override { return 32; }
    void WriteFaceVertex(CRenderInstance* instance, std::uint32_t face, std::uint32_t corner,
                         std::uint8_t* out) const override;
};

class CDynamicBuffer32Soft : public CDynamicBuffer32 {
public:
    std::uint32_t GetBufferType() const override { return buffertype::kDynamic32Soft; }
    bool IsSoftware() const override { return true; }
};

// The weight and bone-offset words of a skinned position: up to four influences taken from its
// first weight records, weights normalised and quantised so that they add up to 255, influence
// i in byte 2, 1, 0, 3 of its word. Without weights (or without skin data) the words are
// 0xFF000000 and 0. A bone missing from the palette gets offset 0 and keeps its weight.
void QuantiseSkinWeights(const SkinData* skin, std::uint32_t palette, std::uint32_t position, std::uint32_t* weights,
                         std::uint32_t* offsets);
