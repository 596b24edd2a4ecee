#pragma once
// The two small class families everything drawn from device buffers goes through: a shader knows
// how one kind of geometry is drawn (vertex format or program, states, what is set per object,
// texture and section); a buffer kind knows the vertex layout a shader consumes and writes one
// mesh vertex in it.

#include <cstdint>

class CRenderInstance;
class CTexture;

class CShaderInterface {
public:
    CShaderInterface() = default;
    CShaderInterface(const CShaderInterface&) = delete;
    CShaderInterface& operator=(const CShaderInterface&) = delete;
    virtual ~CShaderInterface() = default;

    virtual std::uint32_t GetShaderType() const = 0;
    // A fixed-function vertex format or a vertex-program handle.
    virtual std::uint32_t GetVertexShader() const = 0;
    virtual std::uint32_t GetPixelShader() const { return 0; }
    // The buffer kind of the vertices it draws; -1 for none.
    virtual std::int32_t GetBufferType() const { return -1; }
    // The states and constants that do not depend on the object.
    virtual void BeginPass() {}
    virtual void SetObject(CRenderInstance*) {}
    virtual void SetMaterial(CTexture*) {}
    // Section -1 is none.
    virtual void SetSection(CRenderInstance*, std::int32_t /*section*/) {}
    // Checks the device, sets usable and hardware, creates device objects.
    virtual bool Init() = 0;

    std::uint8_t usable = 0;   // nothing reads it
    std::uint8_t hardware = 0; // vertex processing runs in hardware
};

class CBufferInterface {
public:
    virtual ~CBufferInterface() = default;

    virtual std::uint32_t GetBufferType() const = 0;
    // The vertex format buffers are created with; 0 for kinds read through a declaration.
    virtual std::uint32_t GetVertexFormat() const = 0;
    virtual std::uint32_t GetVertexSize() const = 0;
    virtual bool Reserved3(std::uint32_t) const { return false; }
    virtual bool IsSoftware() const { return false; }
    // Writes corner (0..2) of the face of the instance's mesh at out in this kind's layout.
    virtual void WriteFaceVertex(CRenderInstance* instance, std::uint32_t face, std::uint32_t corner,
                                 std::uint8_t* out) const = 0;
};

// Shader type ids of the fixed shaders; a dynamic shader's id is 8 plus its configuration key.
namespace shadertype {
constexpr std::uint32_t kTL = 0;
constexpr std::uint32_t kTLLightMap = 1;
constexpr std::uint32_t kSimpleLine = 2;
constexpr std::uint32_t kSource = 3;
constexpr std::uint32_t kSourceVC = 4;
constexpr std::uint32_t kSourceLightmaps = 5;
constexpr std::uint32_t kTerrainFog = 6;
constexpr std::uint32_t kTerrainLMFog = 7;
constexpr std::uint32_t kFixedCount = 8;
} // namespace shadertype

// Buffer type ids (positions in the buffer pool).
namespace buffertype {
constexpr std::uint32_t kTL = 0;
constexpr std::uint32_t kLine = 1;
constexpr std::uint32_t kBasicSource = 2;
constexpr std::uint32_t kBasicSourceSoftware = 3;
constexpr std::uint32_t kSourceVC = 4;
constexpr std::uint32_t kSourceVCSoftware = 5;
constexpr std::uint32_t kSourceVCT2 = 6;
constexpr std::uint32_t kSourceVCT2Software = 7;
constexpr std::uint32_t kDynamic32 = 8;
constexpr std::uint32_t kDynamic32Soft = 9;
constexpr std::uint32_t kCount = 10;
} // namespace buffertype
