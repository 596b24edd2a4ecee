#pragma once
// Vertex programs assembled at run time from our linker's fragments: one per combination of bone
// influences, light counts, cube reflection, height fog, texture transform, wave warp and
// refraction. The linker lives from the first dynamic shader to the last.

#include "engine/core/orientation.h"
#include "engine/render/shader_interface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::shaderlink {
class Linker;
}

struct DynamicShaderConfig {
    std::uint32_t influences = 0; // 4 for a skinned mesh
    std::uint32_t pointLights = 0;
    std::uint32_t directionalLights = 0;
    std::uint8_t cubeReflection = 0;
    std::uint8_t secondFlag = 0; // always 0
    std::uint8_t heightFog = 0;
    std::uint8_t textureTransform = 0;
    std::uint8_t waveWarp = 0;
    std::uint8_t refraction = 0;
    std::uint8_t unused[3] = {};

    std::uint32_t GetKey() const;
};
static_assert(sizeof(DynamicShaderConfig) == 24);

// Constant and fragment names, referred to by their index in the table.
constexpr std::uint32_t kLinkerNameCount = 157;
constexpr std::uint32_t kLinkerConstantCount = 60; // indices 0..59 are constants
struct LinkerName {
    std::uint32_t kind; // 1 constant, 0 fragment
    const char* name;
};
const LinkerName& LinkerNameAt(std::uint32_t index);
// The linker's id of table entry index (0 while no linker runs).
std::uint32_t GetLinkerId(std::uint32_t index);
// Starts the linker: the seven fragment sets and every name of the table. False when the linker
// could not be made.
bool StartShaderLinker();
// Whether a linker runs (between the first dynamic shader and the last).
bool IsShaderLinkerRunning();
// The running linker, null when none runs.
platform::shaderlink::Linker* GetShaderLinker();
// The fragment sets a linker start adds, in order; null restores the seven of the library (a test
// names a missing set to see a start fail).
void SetShaderLinkerSets(const std::vector<std::string>* sets);
// The number of living dynamic shaders.
std::uint32_t LivingDynamicShaderCount();

class CDynamicShader : public CShaderInterface {
public:
    explicit CDynamicShader(const DynamicShaderConfig& config);
    ~CDynamicShader() override;

    std::uint32_t GetShaderType() const override { return typeId; }
    std::uint32_t GetVertexShader() const override { return handle; }
    std::uint32_t GetPixelShader() const override { return pixelShader; }
    std::int32_t GetBufferType() const override { return bufferType; }
    void BeginPass() override;
    void SetObject(CRenderInstance* instance) override;
    void SetSection(CRenderInstance* instance, std::int32_t section) override;
    bool Init() override { return Link(); }

    // Links the fragments of the configuration and creates the program; false without linker or
    // when neither the hardware nor the software program could be made.
    bool Link();
    bool IsLinked() const { return handle != 0; }
    void SetLightConstants(CRenderInstance* instance, bool unlit);
    // The linker ids of the configuration's fragments in link order, ending with 0.
    std::vector<std::uint32_t> FragmentIds() const;
    // Bone matrices go to registers 0 .. ReservedRegisters() - 1.
    std::uint32_t ReservedRegisters() const;

    DynamicShaderConfig config;
    std::uint32_t paletteSize = 0;
    std::uint32_t typeId = 0;
    std::uint32_t handle = 0;
    std::uint32_t pixelShader = 0;
    std::int32_t bufferType = -1;
    std::int32_t constantSlots[kLinkerConstantCount];
    std::int32_t dirLightSlots[8][4];   // direction, diffuse, specular, half vector
    std::int32_t pointLightSlots[8][3]; // position, diffuse, specular
    std::uint32_t currentBonePalette = 0xFFFFFFFF;
    std::uint8_t lightsLoaded = 0;

private:
    void SetConstant(std::uint32_t index, const float* value, std::uint32_t count = 1) const;
    void LoadWaveWarp(CRenderInstance* instance, const COrientation& world);
    void LoadHeightFog(const COrientation& world);
    void LoadBones(CRenderInstance* instance, std::uint32_t section);
};
