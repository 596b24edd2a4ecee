#pragma once
// Inside the graphics device: the OpenGL context, program generation and the device's state.
// Only platform/gfx includes this header.

#include "platform/gfx/device.h"
#include "platform/gfx/vs_program.h"

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::gfx {

void GfxDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- context -------------------------------------------------------------------------------

// GL leaves open which of two triangles sharing an edge gets a pixel centre lying on it;
// Direct3D gives it to the triangle whose top or left edge it is. Every position is shifted
// left by x and up by y pixels (less than a pixel's sub-pixel step where that is enough) so
// that such centres fall inside on top and left edges, outside on bottom and right ones.
struct EdgeBias {
    float x = 0, y = 0;
};

class GlContext {
public:
    // Measured on this context's GL when it is made (once per renderer in a process).
    EdgeBias edgeBias;

    virtual ~GlContext() = default;
    // An SDL GL context on the window, or an EGL surfaceless one when window is null.
    static std::unique_ptr<GlContext> Create(void* sdlWindow);
    virtual bool MakeCurrent() = 0;
    virtual void Swap() = 0;
    virtual bool IsOffscreen() const = 0;
    virtual void DrawableSize(int& w, int& h) const = 0;
    virtual void SetSwapInterval(int interval) = 0;
    virtual void* Window() const = 0;
    // A window whose SDL surface takes the frame by a CPU copy (no GL context on it).
    virtual bool PresentsBySurfaceCopy() const { return false; }
};

// Full-screen presentation switches the window to the mode; windowed presentation leaves
// full screen.
void ApplyPresentation(void* window, bool windowed, std::uint32_t width, std::uint32_t height,
                       std::uint32_t refreshRate);

// Copies a frame of 0xAARRGGBB pixels (rows top first) into an SDL window's surface.
bool CopyFrameToWindow(void* window, const void* bgra, int width, int height);

// A linked program of the sources (the geometry shader only when gs is not empty); 0 (with the
// compiler's log as a debug line) when one does not compile or they do not link.
GLuint CompileProgram(const std::string& vs, const std::string& fs, const std::string& gs = {});

// ---- texture formats in GL -----------------------------------------------------------------

struct GlFormat {
    GLenum internal = 0, format = 0, type = 0;
    bool convert = false;      // uploaded through ARGB (no GL format of its own)
    bool decodeBlocks = false; // DXT levels kept as the ARGB their blocks decode to
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    bool renderable = false;
};
bool LookupGlFormat(Format format, GlFormat& out);
// The GL storage and attachment point of a depth format the device creates; false for the
// others.
bool DepthGlFormat(Format format, GLenum& internal, GLenum& attachment);

// ---- generated programs --------------------------------------------------------------------

// Everything of the device state that changes the generated GLSL, packed into words.
struct ProgramKey {
    // [0] vertex input, [1] lighting/fog flags, [2] light types, [3] vertex shader id,
    // [4..11] per-stage vertex side, [12..19] per-stage fragment side, [20] pixel flags
    std::array<std::uint32_t, 21> w{};
    bool operator==(const ProgramKey& o) const { return w == o.w; }
};
struct ProgramKeyHash {
    std::size_t operator()(const ProgramKey& k) const {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint32_t v : k.w) {
            h = (h ^ v) * 1099511628211ull;
        }
        return std::size_t(h);
    }
};

// Field access helpers for the key.
namespace key {
// A run of `bits` bits at `shift` in a key word: read with field(w), written with field.Put(v).
struct Field {
    unsigned shift, bits;
    constexpr std::uint32_t Mask() const { return (1u << bits) - 1; }
    constexpr std::uint32_t operator()(std::uint32_t w) const { return (w >> shift) & Mask(); }
    constexpr std::uint32_t Put(std::uint32_t v) const { return (v & Mask()) << shift; }
};
// w[0]
constexpr std::uint32_t Rhw = 1, Normal = 2, Diffuse = 4, Specular = 8;
constexpr Field TexSets{4, 4};
// components of texture coordinate set i, 1..4 (stored as 0..3)
constexpr Field TexSizeField(std::uint32_t i) {
    return {8 + 2 * i, 2};
}
inline std::uint32_t TexSize(std::uint32_t w0, int i) {
    return TexSizeField(std::uint32_t(i))(w0) + 1;
}
// w[1]
constexpr std::uint32_t Lighting = 1, ColorVertex = 2, Normalize = 4, LocalViewer = 8, SpecularOn = 16, FogOn = 32,
                        RangeFog = 64;
constexpr Field DiffSrc{8, 2}, SpecSrc{10, 2}, AmbSrc{12, 2}, EmisSrc{14, 2}, FogVertex{16, 2}, FogTable{18, 2};
// w[2]: 3 bits per light slot (0 none, else LightType)
constexpr Field LightTypeField(std::uint32_t i) {
    return {3 * i, 3};
}
inline std::uint32_t LightTypeAt(std::uint32_t w2, int i) {
    return LightTypeField(std::uint32_t(i))(w2);
}
// stage vertex side: [0..2] coord set, [3..4] generation, [5..7] transform count, [8] projected,
// [9..10] texture kind (0 none, 1 2D, 2 cube), [11] stage active
constexpr Field StageSet{0, 3}, StageGen{3, 2}, StageCount{5, 3}, StageProjected{8, 1}, StageKind{9, 2},
    StageActive{11, 1};
// stage fragment side: colour op 5, arg1 6, arg2 6, alpha op 5, arg1 6, arg2 6 (34 bits) -> the
// args' selectors keep 4 bits with the two modifier bits: packed as 5+6+6+5+5+5 = 32 with the
// alpha args' alpha-replicate bit dropped (it does not change an alpha value).
// w[20]
constexpr std::uint32_t AlphaTest = 1, FlatShade = 2, PixelSpecular = 4, PixelFog = 8;
constexpr Field AlphaFunc{4, 4};
// Line draws: a geometry shader places their ends as Direct3D draws them.
constexpr std::uint32_t Lines = 0x100;
} // namespace key

std::uint32_t PackStageOps(std::uint32_t colorOp, std::uint32_t c1, std::uint32_t c2, std::uint32_t alphaOp,
                           std::uint32_t a1, std::uint32_t a2);
void UnpackStageOps(std::uint32_t packed, std::uint32_t& colorOp, std::uint32_t& c1, std::uint32_t& c2,
                    std::uint32_t& alphaOp, std::uint32_t& a1, std::uint32_t& a2);

// A register name of the generated GLSL: a prefix and a number ("r3"). Built by appending: GCC 12
// reports a false overlap (-Wrestrict) for a short literal added to a temporary string.
inline std::string Named(const char* prefix, std::uint32_t v) {
    return std::string(prefix).append(std::to_string(v));
}

std::string GenerateVertexSource(const ProgramKey& key, const TranslatedShader* vs, const VertexLayout* vsLayout,
                                 const EdgeBias& bias);
std::string GenerateFragmentSource(const ProgramKey& key);
// The geometry shader of key::Lines programs; empty for other keys.
std::string GenerateGeometrySource(const ProgramKey& key);

// Uniform groups, uploaded to a program only when they changed since its last upload.
enum UniformGroup : std::uint32_t {
    kGroupTransform,
    kGroupTexMatrix,
    kGroupLights,
    kGroupMaterial,
    kGroupFog,
    kGroupMisc,
    kGroupConstants,
    kGroupTarget,
    kGroupCount
};

struct Program {
    GLuint program = 0;
    bool valid = false;
    GLint uWVP = -1, uWV = -1, uNormal = -1, uTarget = -1, uTexMat = -1;
    GLint uLPos = -1, uLDir = -1, uLDiff = -1, uLSpec = -1, uLAmb = -1, uLAtt = -1, uLSpot = -1;
    GLint uMatDiff = -1, uMatAmb = -1, uMatSpec = -1, uMatEmis = -1, uMatPower = -1, uAmbient = -1;
    GLint uFog = -1, uFogColor = -1, uTFactor = -1, uAlphaRef = -1, uC = -1;
    GLint uLastLine = -1; // the line that gets its last pixel: -1 every line, -2 none
    std::array<std::uint64_t, kGroupCount> uploaded{};
};

struct VertexShaderObject {
    std::uint32_t handle = 0;
    std::uint32_t id = 0;
    DeclarationInfo decl;
    TranslatedShader shader;
    std::uint32_t usage = 0;
};

} // namespace platform::gfx
