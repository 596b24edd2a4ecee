#pragma once
// The device's private state. Only the device's own sources include this.

#include "platform/gfx/gl_internal.h"
#include "platform/system/unaligned.h"

#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform::gfx {

// Whether the configuration withholds `format`: the format checks then refuse it, and so does
// creating a resource of it.
bool IsFormatDisabled(const SystemConfig& config, Format format);

// The smallest and largest of `count` indices at `at` (not necessarily aligned), in one pass
// the compiler can vectorise.
template <class Index>
void IndexBounds(const std::uint8_t* at, std::size_t count, std::uint32_t& low, std::uint32_t& high) {
    Index lo = Index(~Index(0)), hi = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Index v = platform::LoadUnaligned<Index>(at + i * sizeof(Index));
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    low = lo;
    high = hi;
}

struct LightSlot {
    Light light;
    bool enabled = false;
};

struct DeviceImpl {
    Device* self = nullptr;
    Ref<System> system;
    SystemConfig config;
    Caps caps;
    std::unique_ptr<GlContext> ctx;
    PresentParameters pp;
    bool strictReset = false;

    enum class Coop { Ok, Lost, NotReset } coop = Coop::Ok;
    std::uint32_t lostReports = 0;

    // The swap chain's surfaces and what is bound now (bindings hold no reference).
    Surface* backBuffer = nullptr;
    Surface* autoDepth = nullptr;
    Surface* renderTarget = nullptr;
    Surface* depthTarget = nullptr;
    bool fboDirty = true;

    GLuint fbo = 0, readFbo = 0, frontFbo = 0, frontTex = 0, gammaTex = 0, gammaProgram = 0;
    GLuint vao = 0, quadVao = 0;
    GLuint streamVB = 0, streamIB = 0;
    std::size_t streamVBOffset = 0, streamIBOffset = 0;
    static constexpr std::size_t kStreamSize = 4u << 20;

    // CPU copy of the back buffer: valid when it equals the frame, stale on the GPU side when
    // the CPU wrote into it after the last upload.
    std::vector<std::uint8_t> cpuColor;
    bool cpuValid = false;
    bool gpuStale = false;

    std::array<std::uint32_t, kRenderStateCount> rs{};
    std::array<std::array<std::uint32_t, kStageStateCount>, kMaxStages> tss{};
    Matrix world, view, proj;
    std::array<Matrix, kMaxStages> texMatrix;
    Material material;
    std::unordered_map<std::uint32_t, LightSlot> lights;
    std::vector<std::uint32_t> activeLights; // sorted indices of enabled lights
    Viewport viewport;
    std::array<BaseTexture*, kMaxStages> textures{};
    struct Stream {
        VertexBuffer* buffer = nullptr;
        std::uint32_t stride = 0;
    };
    std::array<Stream, 8> streams{};
    IndexBuffer* indices = nullptr;
    std::uint32_t baseVertex = 0;
    std::uint32_t vertexShader = 0;
    VertexLayout fvfLayout;
    std::unordered_map<std::uint32_t, std::unique_ptr<VertexShaderObject>> shaders;
    std::uint32_t nextShaderId = 1;
    float constants[96][4] = {};

    GammaRamp gamma{};
    bool gammaIdentity = true;

    std::unordered_set<Resource*> resources;
    std::uint64_t textureBytes = 0;

    std::unordered_map<ProgramKey, std::unique_ptr<Program>, ProgramKeyHash> programs;
    Program* current = nullptr;
    bool keyDirty = true;
    bool stateDirty = true;
    std::uint32_t samplerDirty = 0xFF;
    std::uint32_t textureDirty = 0xFF;
    std::array<GLuint, kMaxStages> boundSampler{};
    std::unordered_map<std::uint64_t, GLuint> samplers;
    ProgramKey key;
    std::array<std::uint64_t, kGroupCount> gens{};

    // Derived matrices (valid when derivedGen == gens[kGroupTransform]).
    float wvp[16], wv[16], normal[9];
    std::uint64_t derivedGen = ~0ull;
    bool viewportIsTarget = false; // the GL viewport is the whole target (pre-transformed draws)
    bool glViewportValid = false;
    bool lastRhw = false;
    bool lineDraw = false; // the draw being prepared draws lines (part of the program key)

    // Vertex attribute setup of the last draw.
    struct AttribState {
        const void* layout = nullptr;
        std::array<GLuint, 8> buffers{};
        std::array<std::size_t, 8> base{};
        std::array<std::uint32_t, 8> strides{};
        std::uint32_t enabledMask = 0;
        bool valid = false;
    } attribs;
    GLuint boundIndexBuffer = 0;

    DeviceStats stats;
    bool inScene = false;
    bool anisotropic = false;
    float maxAniso = 1;

    // ---- helpers -------------------------------------------------------------------------
    void SetDefaultStates();
    bool CreateSwapChain();
    void DestroySwapChain();
    // While the device is being destroyed, cuts a swap chain surface that somebody still
    // holds loose from it.
    void DetachIfHeld(Surface* surface);
    bool destroying = false;
    bool BindFramebuffer();
    void SyncBackBufferGpu(); // upload the CPU copy when the CPU wrote last
    void SyncBackBufferCpu(); // read the frame back when 3D drawing touched it
    void TouchRenderTarget(); // 3D drawing or a GPU copy changed the current target
    // mode: GL_LINES or GL_LINE_STRIP for line draws (their program places the ends as
    // Direct3D does), anything else for the other primitives.
    Result PrepareDraw(bool& skip, GLenum mode);
    // After PrepareDraw of a line draw of `lines` lines: which of them draws its last pixel.
    void SetLastLine(GLenum mode, std::uint32_t lines);
    void ApplyRenderStates();
    void ApplyTextures();
    bool ApplyProgram();
    void UploadUniforms(Program& p);
    void BuildKey();
    bool SetupAttributes(const VertexLayout& layout, const std::array<GLuint, 8>& buffers,
                         const std::array<std::size_t, 8>& base, const std::array<std::uint32_t, 8>& strides);
    const VertexLayout* CurrentLayout() const;
    // Attributes from the set streams for a draw reading the vertices below `endVertex`; false
    // when a stream was dropped or is too short (then `overrun` is the debug line).
    bool SetupStreamAttributes(std::uint64_t endVertex, const char* overrun);
    // Uploads the caller's vertices to the stream buffer and points the attributes at them.
    bool SetupUserAttributes(const void* vertices, std::size_t bytes, std::uint32_t stride);
    void BindIndexBuffer(GLuint buffer);
    void CountDraw(); // a draw call went to the current target
    void UpdateDerived();
    std::size_t StreamUpload(GLuint& buffer, std::size_t& offset, GLenum target, const void* data, std::size_t bytes);
    GLuint SamplerFor(std::uint32_t stage);
    void Bump(UniformGroup g) { ++gens[g]; }
    void ReleaseBindings();
    void Unbind(const Resource* r);
    void DrawFront();
    bool EnsureGammaProgram();
    void DropDefaultPool();
    std::uint32_t CountDefaultPool() const;
    static Result BuildTexture(Device* dev, DeviceImpl& d, BaseTexture* tex, std::vector<Surface*>& surfaces,
                               GLuint& glTex, std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                               std::uint32_t faces, std::uint32_t use, Format format, Pool pool, ResourceType type);
};

} // namespace platform::gfx
