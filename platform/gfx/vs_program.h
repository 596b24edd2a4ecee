#pragma once
// Vertex input layouts and the vs.1.x token translator, apart from OpenGL so that tests can
// drive them directly.

#include "platform/gfx/gfx_types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::gfx {

// ---- vertex input --------------------------------------------------------------------------

// Attribute locations of the fixed-function path; vertex shaders use their register numbers.
enum : std::uint32_t { kAttrPosition = 0, kAttrNormal = 1, kAttrDiffuse = 2, kAttrSpecular = 3, kAttrTex0 = 4 };

struct VertexElement {
    std::uint32_t stream = 0;
    std::uint32_t offset = 0;
    std::uint32_t type = 0; // vsd:: type
    std::uint32_t location = 0;
};

struct VertexLayout {
    std::vector<VertexElement> elements;
    std::uint32_t fvfStride = 0;
};

// Elements and stride of an FVF code; false for codes the device does not take.
bool LayoutFromFvf(std::uint32_t fvf, VertexLayout& layout);
std::uint32_t FvfStride(std::uint32_t fvf);

// ---- vertex shader translation -------------------------------------------------------------

struct TranslatedShader {
    std::string body;             // GLSL statements reading v*, uC[], writing o*
    std::uint32_t inputMask = 0;  // v registers read
    std::uint32_t outputMask = 0; // bit 0 oPos, 1 oFog, 2 oD0, 3 oD1, 4.. oT0..
    bool usesAddress = false;
};
// Parses a vs.1.0/1.1 token stream of at most `count` tokens. False (with a reason) when it does
// not parse.
bool TranslateVertexShader(const std::uint32_t* tokens, std::size_t count, TranslatedShader& out, std::string& error);

struct DeclarationInfo {
    VertexLayout layout;
    std::vector<std::pair<std::uint32_t, std::array<float, 4>>> constants;
};
bool ParseDeclaration(const std::uint32_t* tokens, std::size_t count, DeclarationInfo& out, std::string& error);

} // namespace platform::gfx
