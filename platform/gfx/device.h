#pragma once
// The graphics device: a Direct3D-8-style device of our own over OpenGL 3.3 core. A System
// stands for the adapter (modes, format checks, caps) and creates a Device on a window, or
// offscreen when there is no display. Every object is reference counted; default-pool objects
// are dropped by a reset, system-memory ones survive it.

#include "platform/gfx/gfx_types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace platform::gfx {

class Device;
class Surface;
class BaseTexture;
class Texture;
class CubeTexture;
class VertexBuffer;
class IndexBuffer;

enum class CapsProfile {
    Full,          // hardware transform and lighting, vs.1.1, cube maps, DXT, 8 stages, 8 lights
    Basic,         // no hardware transform and lighting, no vertex shaders
    FixedFunction, // hardware transform and lighting without vertex shaders
};
// "full", "basic" or "fixed" (case-insensitive); anything else gives Full.
CapsProfile CapsProfileFromName(std::string_view name);

namespace caps {
constexpr std::uint32_t DevHwTransformAndLight = 0x10000;
constexpr std::uint32_t TextureCubeMap = 0x800;
constexpr std::uint32_t TextureMipMap = 0x4000;
constexpr std::uint32_t TextureCubeMipMap = 0x10000;
// Texture operation bit of a stage operation (top:: values).
constexpr std::uint32_t TextureOp(std::uint32_t op) {
    return 1u << (op - 1);
}
constexpr std::uint32_t FilterBit0 = 0x1;
constexpr std::uint32_t MinPoint = 0x100, MinLinear = 0x200, MinAnisotropic = 0x400;
constexpr std::uint32_t MipPoint = 0x10000, MipLinear = 0x20000;
constexpr std::uint32_t MagPoint = 0x1000000, MagLinear = 0x2000000, MagAnisotropic = 0x4000000;
// Texture addressing modes offered (Caps::textureAddressCaps).
constexpr std::uint32_t AddressWrap = 0x1, AddressMirror = 0x2, AddressClamp = 0x4, AddressBorder = 0x8,
                        AddressIndependentUV = 0x10, AddressMirrorOnce = 0x20;
// Bit of an addressing mode (taddress:: values); 0 for values that are no mode.
constexpr std::uint32_t AddressMode(std::uint32_t mode) {
    return mode == 5 ? AddressMirrorOnce : mode >= 1 && mode <= 4 ? 1u << (mode - 1) : 0;
}
// Caps::fvfCaps: the texture coordinate sets a vertex may carry, and a per-vertex point size.
constexpr std::uint32_t FvfTexCoordCountMask = 0xFFFF, FvfPointSize = 0x100000;
} // namespace caps

struct Caps {
    std::uint32_t devCaps = 0;
    std::uint32_t textureCaps = 0;
    std::uint32_t textureFilterCaps = 0;
    std::uint32_t cubeTextureFilterCaps = 0;
    std::uint32_t textureOpCaps = 0;
    std::uint32_t textureAddressCaps = 0;
    std::uint32_t fvfCaps = 0;
    std::uint32_t maxVertexBlendMatrices = 0; // 0: vertices are not blended
    std::uint32_t maxTextureWidth = 0, maxTextureHeight = 0;
    std::uint32_t maxAnisotropy = 0;
    std::uint32_t maxTextureBlendStages = 0;
    std::uint32_t maxSimultaneousTextures = 0;
    std::uint32_t maxActiveLights = 0;
    std::uint32_t maxStreams = 0;
    std::uint32_t vertexShaderVersion = 0; // a vsp::Version token, 0 without vertex shaders
    std::uint32_t maxVertexShaderConst = 0;
    std::uint32_t pixelShaderVersion = 0;
    std::uint32_t maxPrimitiveCount = 0;
    std::uint32_t maxVertexIndex = 0;
    bool supportsDxt = false;
};

// Device creation behaviour.
namespace create {
constexpr std::uint32_t SoftwareVertexProcessing = 0x20;
constexpr std::uint32_t HardwareVertexProcessing = 0x40;
constexpr std::uint32_t MixedVertexProcessing = 0x80;
} // namespace create

struct PresentParameters {
    std::uint32_t backBufferWidth = 0; // 0: the window's client size (windowed), or 640
    std::uint32_t backBufferHeight = 0;
    Format backBufferFormat = Format::X8R8G8B8;
    std::uint32_t backBufferCount = 1;
    bool windowed = true;
    bool enableAutoDepthStencil = true;
    Format autoDepthStencilFormat = Format::D24S8;
    bool lockableBackBuffer = true;
    std::uint32_t fullScreenRefreshRate = 0;
    std::uint32_t presentationInterval = 0; // 0 default, 1 one, 0x80000000 immediate
};

struct SystemConfig {
    CapsProfile profile = CapsProfile::Full;
    // Reset fails while default-pool objects are still referenced (catches leaks in tests).
    bool strictReset = false;
    // Video memory for default-pool and managed textures; creation beyond it fails with
    // OutOfVideoMemory (tests shrink it to reach those paths).
    std::uint64_t textureMemory = 256ull << 20;
    // Formats this adapter pretends not to offer (format checks fail, creation too).
    std::vector<Format> disabledFormats;
    // The display in place of the one SDL reports, so that tests reach every branch of a mode
    // choice (a 16-bit desktop included). displayModes, when not empty, is the adapter's mode
    // list as it stands (modes the device cannot render or depth-match are still left out);
    // desktopMode, when its format is not Unknown, is the current display mode.
    std::vector<DisplayMode> displayModes;
    DisplayMode desktopMode;
};

// What the device did, for tests and benchmarks.
struct DeviceStats {
    std::uint64_t drawCalls = 0;
    std::uint64_t colorReadbacks = 0; // colour buffer read back for a CPU lock
    std::uint64_t colorUploads = 0;   // CPU copy of the colour buffer uploaded
    std::uint64_t programsBuilt = 0;
    std::uint64_t presents = 0;
};

class System : public RefCounted {
public:
    static Ref<System> Create(const SystemConfig& config = {});

    const SystemConfig& Config() const { return m_config; }
    std::uint32_t AdapterCount() const { return 1; }
    // The modes a full-screen device can be created in: only formats the device renders and
    // has a matching depth format for. From SDL: every size and rate of the display, in
    // R5G6B5 and then X8R8G8B8 (a 16-bit frame is converted when it is shown), each ascending
    // by width, height and rate; without SDL video the offscreen list (the common sizes from
    // 640x480 to 1920x1080 at 60 Hz). SystemConfig::displayModes replaces either.
    std::uint32_t ModeCount(std::uint32_t adapter) const;
    Result EnumMode(std::uint32_t adapter, std::uint32_t index, DisplayMode& mode) const;
    // The desktop mode: SDL's, or 1920x1080 at 60 Hz in X8R8G8B8 without SDL video, or
    // SystemConfig::desktopMode.
    Result GetDisplayMode(std::uint32_t adapter, DisplayMode& mode) const;
    // Depth-stencil and render-target formats, and depth matches, are what the driver answers
    // (a small framebuffer of each asked once per process); other formats follow the device's
    // own format table. Disabled formats always fail.
    Result CheckDeviceFormat(std::uint32_t adapter, Format adapterFormat, std::uint32_t usage, ResourceType type,
                             Format checkFormat) const;
    Result CheckDepthStencilMatch(std::uint32_t adapter, Format adapterFormat, Format renderTargetFormat,
                                  Format depthFormat) const;
    Result GetCaps(std::uint32_t adapter, Caps& caps) const;
    // nativeWindow: the SDL window (created with OpenGL support) or null for an offscreen device.
    Result CreateDevice(std::uint32_t adapter, void* nativeWindow, std::uint32_t behaviour, PresentParameters& pp,
                        Device** device);

private:
    explicit System(const SystemConfig& config);
    const std::vector<DisplayMode>& Modes() const;
    bool IsDisabled(Format format) const;
    SystemConfig m_config;
    mutable std::vector<DisplayMode> m_modes; // read at the first question
    mutable bool m_modesRead = false;
};

// ---- resources ---------------------------------------------------------------------------

class Resource : public RefCounted {
public:
    Device* GetDevice() const { return m_device; }
    Pool GetPool() const { return m_pool; }
    // A default-pool object whose contents a reset dropped; it can only be released.
    bool IsDropped() const { return m_dropped; }

protected:
    Resource(Device* device, Pool pool, bool countsDevice);
    ~Resource() override;
    virtual void DropDeviceObjects() {}

    Device* m_device;
    Pool m_pool;
    bool m_countsDevice;
    bool m_dropped = false;
    friend class Device;
    friend struct DeviceImpl;
};

class Surface : public Resource {
public:
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    Result GetDesc(SurfaceInfo& desc) const;
    std::uint32_t Width() const { return m_desc.width; }
    std::uint32_t Height() const { return m_desc.height; }
    Format GetFormat() const { return m_desc.format; }
    // The texture this surface is a level or face of, or null.
    BaseTexture* Container() const { return m_container; }

    Result LockRect(LockedRect& locked, const Rect* rect, std::uint32_t flags);
    Result UnlockRect();
    bool IsLocked() const { return m_locked; }

private:
    friend class Device;
    friend struct DeviceImpl;
    friend class Texture;
    friend class CubeTexture;
    friend class BaseTexture;
    Surface(Device* device, const SurfaceInfo& desc, bool countsDevice);
    ~Surface() override;
    void DropDeviceObjects() override;

    enum class Kind { Memory, TextureLevel, RenderTarget, Depth, BackBuffer };
    SurfaceInfo m_desc;
    Kind m_kind = Kind::Memory;
    BaseTexture* m_container = nullptr;
    std::uint32_t m_level = 0;
    std::uint32_t m_face = 0;
    std::vector<std::uint8_t> m_memory; // system memory, managed levels, lock copies
    std::uint32_t m_glTexture = 0;      // render targets, back buffer (texture levels use the container's)
    std::uint32_t m_glRenderbuffer = 0; // depth
    bool m_lockable = false;
    bool m_locked = false;
    bool m_lockReadOnly = false;
    Rect m_lockRect;
};

class BaseTexture : public Resource {
public:
    ResourceType Type() const { return m_type; }
    std::uint32_t LevelCount() const { return m_levels; }
    Format GetFormat() const { return m_format; }
    std::uint32_t Usage() const { return m_usage; }

protected:
    BaseTexture(Device* device, ResourceType type, Format format, std::uint32_t levels, std::uint32_t usage, Pool pool);
    ~BaseTexture() override;
    void DropDeviceObjects() override;
    Surface* Level(std::uint32_t face, std::uint32_t level) const;

    ResourceType m_type;
    Format m_format;
    std::uint32_t m_levels;
    std::uint32_t m_usage;
    std::uint32_t m_glTexture = 0;
    std::vector<Surface*> m_surfaces; // face-major
    std::uint32_t m_samplerKey = 0xFFFFFFFF;
    friend class Device;
    friend struct DeviceImpl;
    friend class Surface;
};

class Texture : public BaseTexture {
public:
    Result GetLevelDesc(std::uint32_t level, SurfaceInfo& desc) const;
    Result GetSurfaceLevel(std::uint32_t level, Surface** surface);
    Result LockRect(std::uint32_t level, LockedRect& locked, const Rect* rect, std::uint32_t flags);
    Result UnlockRect(std::uint32_t level);

private:
    friend class Device;
    friend struct DeviceImpl;
    using BaseTexture::BaseTexture;
};

class CubeTexture : public BaseTexture {
public:
    Result GetLevelDesc(std::uint32_t level, SurfaceInfo& desc) const;
    Result GetCubeMapSurface(CubeFace face, std::uint32_t level, Surface** surface);
    Result LockRect(CubeFace face, std::uint32_t level, LockedRect& locked, const Rect* rect, std::uint32_t flags);
    Result UnlockRect(CubeFace face, std::uint32_t level);

private:
    friend class Device;
    friend struct DeviceImpl;
    using BaseTexture::BaseTexture;
};

class Buffer : public Resource {
public:
    Result GetDesc(BufferDesc& desc) const;
    // size 0 locks from offset to the end.
    Result Lock(std::uint32_t offset, std::uint32_t size, void** data, std::uint32_t flags);
    Result Unlock();

protected:
    Buffer(Device* device, const BufferDesc& desc);
    ~Buffer() override;
    void DropDeviceObjects() override;

    BufferDesc m_desc;
    std::vector<std::uint8_t> m_shadow;
    std::uint32_t m_glBuffer = 0;
    bool m_locked = false;
    bool m_lockReadOnly = false;
    bool m_lockDiscard = false;
    std::uint32_t m_lockOffset = 0, m_lockSize = 0;
    // Index buffers: the smallest and largest index of the whole buffer and of each block of
    // kIndexBlock indices as of the last unlock, so that a draw checks its vertex range without
    // reading every index.
    static constexpr std::uint32_t kIndexBlock = 64;
    std::uint32_t m_indexLow = 0, m_indexHigh = 0;
    std::vector<std::uint32_t> m_blockLow, m_blockHigh;
    void SummariseIndices(std::uint32_t firstByte, std::uint32_t bytes);
    friend class Device;
    friend struct DeviceImpl;
};

class VertexBuffer : public Buffer {
private:
    friend class Device;
    friend struct DeviceImpl;
    using Buffer::Buffer;
};

class IndexBuffer : public Buffer {
private:
    friend class Device;
    friend struct DeviceImpl;
    using Buffer::Buffer;
};

// ---- the device --------------------------------------------------------------------------

struct DeviceImpl;

class Device : public RefCounted {
public:
    std::uint32_t Release() override;

    // Lost devices: Ok, DeviceLost, or DeviceNotReset.
    Result TestCooperativeLevel();
    Result Reset(PresentParameters& pp);
    Result Present();
    Result GetBackBuffer(std::uint32_t index, Surface** surface);
    Result GetDepthStencilSurface(Surface** surface);
    Result GetRenderTarget(Surface** surface);
    // depth may be null (no depth buffer).
    Result SetRenderTarget(Surface* color, Surface* depth);
    Result GetDeviceCaps(Caps& caps) const;
    std::uint32_t GetAvailableTextureMem() const;
    const PresentParameters& GetPresentParameters() const;
    bool IsOffscreen() const;

    // Waits until the GPU has finished everything asked of it so far (benchmarks, timing).
    Result Finish();

    Result BeginScene();
    Result EndScene();
    Result Clear(std::uint32_t count, const Rect* rects, std::uint32_t flags, std::uint32_t color, float z,
                 std::uint32_t stencil);
    Result SetViewport(const Viewport& viewport);
    Result GetViewport(Viewport& viewport) const;

    Result SetTransform(TransformType type, const Matrix& matrix);
    Result GetTransform(TransformType type, Matrix& matrix) const;
    Result SetRenderState(RenderState state, std::uint32_t value);
    Result GetRenderState(RenderState state, std::uint32_t& value) const;
    Result SetTextureStageState(std::uint32_t stage, TextureStageState state, std::uint32_t value);
    Result GetTextureStageState(std::uint32_t stage, TextureStageState state, std::uint32_t& value) const;
    Result SetTexture(std::uint32_t stage, BaseTexture* texture);
    Result GetTexture(std::uint32_t stage, BaseTexture** texture);
    Result SetMaterial(const Material& material);
    Result GetMaterial(Material& material) const;
    Result SetLight(std::uint32_t index, const Light& light);
    Result GetLight(std::uint32_t index, Light& light) const;
    Result LightEnable(std::uint32_t index, bool enable);
    Result GetLightEnable(std::uint32_t index, bool& enable) const;

    // An FVF code or a handle from CreateVertexShader.
    Result SetVertexShader(std::uint32_t handle);
    std::uint32_t GetVertexShader() const;
    Result SetPixelShader(std::uint32_t handle); // only 0 (fixed function)
    Result CreateVertexShader(const std::uint32_t* declaration, const std::uint32_t* function, std::uint32_t* handle,
                              std::uint32_t usage);
    // The same with the streams' lengths in tokens (for streams from outside).
    Result CreateVertexShader(const std::uint32_t* declaration, std::size_t declarationTokens,
                              const std::uint32_t* function, std::size_t functionTokens, std::uint32_t* handle,
                              std::uint32_t usage);
    Result DeleteVertexShader(std::uint32_t handle);
    Result SetVertexShaderConstant(std::uint32_t reg, const void* data, std::uint32_t count);
    Result GetVertexShaderConstant(std::uint32_t reg, void* data, std::uint32_t count) const;

    Result SetStreamSource(std::uint32_t stream, VertexBuffer* buffer, std::uint32_t stride);
    Result SetIndices(IndexBuffer* buffer, std::uint32_t baseVertexIndex);

    Result DrawPrimitive(PrimitiveType type, std::uint32_t startVertex, std::uint32_t primitiveCount);
    Result DrawIndexedPrimitive(PrimitiveType type, std::uint32_t minIndex, std::uint32_t numVertices,
                                std::uint32_t startIndex, std::uint32_t primitiveCount);
    Result DrawPrimitiveUP(PrimitiveType type, std::uint32_t primitiveCount, const void* vertices,
                           std::uint32_t stride);
    Result DrawIndexedPrimitiveUP(PrimitiveType type, std::uint32_t minIndex, std::uint32_t numVertices,
                                  std::uint32_t primitiveCount, const void* indices, Format indexFormat,
                                  const void* vertices, std::uint32_t stride);

    Result CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf, Pool pool,
                              VertexBuffer** buffer);
    Result CreateIndexBuffer(std::uint32_t length, std::uint32_t usage, Format format, Pool pool, IndexBuffer** buffer);
    // levels 0: the whole chain down to 1x1.
    Result CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t usage,
                         Format format, Pool pool, Texture** texture);
    Result CreateCubeTexture(std::uint32_t edge, std::uint32_t levels, std::uint32_t usage, Format format, Pool pool,
                             CubeTexture** texture);
    Result CreateDepthStencilSurface(std::uint32_t width, std::uint32_t height, Format format,
                                     std::uint32_t multiSample, Surface** surface);
    Result CreateRenderTarget(std::uint32_t width, std::uint32_t height, Format format, std::uint32_t multiSample,
                              bool lockable, Surface** surface);
    // A lockable system-memory surface of any colour format (DXT included).
    Result CreateImageSurface(std::uint32_t width, std::uint32_t height, Format format, Surface** surface);
    // Copies between surfaces of the same format; null rects copy the whole source to (0, 0).
    Result CopyRects(Surface* source, const Rect* rects, std::uint32_t count, Surface* dest, const Point* points);
    // The last presented image (gamma applied) into an A8R8G8B8 surface of the back buffer's size.
    Result GetFrontBuffer(Surface* dest);

    Result SetGammaRamp(std::uint32_t flags, const GammaRamp& ramp);
    Result GetGammaRamp(GammaRamp& ramp) const;

    // Tests: the next `lostReports` TestCooperativeLevel calls answer DeviceLost, then
    // DeviceNotReset until a Reset succeeds.
    void InjectDeviceLoss(std::uint32_t lostReports = 1);
    void SetStrictReset(bool strict);
    // Default-pool objects alive (created by the caller, not yet fully released).
    std::uint32_t DefaultPoolObjectCount() const;
    const DeviceStats& Stats() const;

    // Reads or writes a rectangle of any surface in its own format, GPU surfaces included (the
    // image helpers and copies go through these; the colour buffer keeps its CPU copy in step).
    Result ReadSurface(Surface* surface, const Rect& rect, void* dst, std::uint32_t dstPitch);
    Result WriteSurface(Surface* surface, const Rect& rect, const void* src, std::uint32_t srcPitch);

private:
    friend struct DeviceImpl;
    friend class System;
    friend class Resource;
    friend class Surface;
    friend class BaseTexture;
    friend class Texture;
    friend class CubeTexture;
    friend class Buffer;
    Device();
    ~Device() override;

    std::unique_ptr<DeviceImpl> m_impl;
};

} // namespace platform::gfx
