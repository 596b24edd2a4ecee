#pragma once
// The rendering device as the rest of the engine sees it. CRasterizerInterface is a complete,
// harmless null device: every operation has a default (false, null, zero, nothing) except the
// four pure ones, so a subclass overrides only what its device does. The operations are
// declared in their fixed slot order; the reserved ones keep their places and do nothing.
// Concrete rasterizers (engine/render) also implement CRasterizerDevice, through which the
// application frame and the world switch display modes and rebuild device objects.

#include "platform/system/pixel_format.h"

#include <cstdint>
#include <vector>

namespace platform {
class DrawContext;
class Window;
namespace gfx {
class SystemSurface;
}
} // namespace platform
struct DisplaySettings;
struct FogSettings;
// The device's views of a mesh, an instance and a section (engine/render/render_mesh.h); the mesh
// and scene classes derive from them.
class CRenderMesh;
class CRenderInstance;
class CRenderSection;
struct TVector;
class CTexture;
class CViewParameters;

// A locked pixel buffer. bits is non-null only while the buffer is locked. Whoever returns a
// descriptor owns it; callers read it and never free it.
struct PixelBufferDesc {
    std::uint8_t* bits = nullptr; // first byte of the top row
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t pitch = 0;          // bytes from one row to the next
    std::uint32_t bitCount = 0;      // set bits of the four masks together (16 for 5-6-5, 15 for 5-5-5)
    std::uint32_t bytesPerPixel = 0; // 1, 2, 3 or 4
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0; // of a pixel read as a little-endian word
    std::uint32_t format = 0; // the device's format code (23 R5G6B5, 22 X8R8G8B8, ...)
};

// The pixel format of a buffer: its pixel size, and for 2-byte pixels the green mask, which tells
// 5-5-5 from 5-6-5.
platform::PixelFormat PixelFormatOf(const PixelBufferDesc& desc);

// The screen's pixel format (a 16, 24 or 32-bit one), set at every display-mode switch and read
// by the interface drawing.
platform::PixelFormat& ScreenPixelFormat();

// Copies a width x height block from (sourceX, sourceY) of source to (targetX, targetY) of
// target, clipped to both buffers. False when a descriptor is null or unlocked, or when the two
// differ in bit count or pixel size; true otherwise, also when nothing is left after clipping.
// The buffers may be the same.
bool CopyPixelRect(PixelBufferDesc* target, std::int32_t targetX, std::int32_t targetY, std::int32_t width,
                   std::int32_t height, const PixelBufferDesc* source, std::int32_t sourceX, std::int32_t sourceY);

// Inclusive bounds of a software surface: {0, 0, width - 1, height - 1}.
struct SurfaceRect {
    std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
};

// One entry of the scene renderer's depth-sorted draw queue. Kind 5 is one face of a mesh
// section, drawn with DrawMeshRange(section, face); the last three words are the renderer's.
struct DrawQueueRecord {
    std::uint32_t kind = 0;
    float depth = 0.0f; // the sort key
    CRenderSection* section = nullptr;
    std::uint32_t face = 0;
    std::uint32_t extra[3] = {};
};
using DrawQueue = std::vector<DrawQueueRecord>;

class CRasterizerInterface {
public:
    CRasterizerInterface() = default;
    CRasterizerInterface(const CRasterizerInterface&) = delete;
    CRasterizerInterface& operator=(const CRasterizerInterface&) = delete;

    // 0
    virtual ~CRasterizerInterface() = default;
    // 1
    virtual void Reserved1(std::uint32_t, std::uint32_t) {}
    // 2: true between a successful BeginFrame and EndFrame.
    virtual bool IsInScene() { return false; }
    // 3: asks for the instance's device buffers, built in one batch at the next frame.
    virtual void CreateMeshDeviceData(CRenderInstance*) {}
    // 4: the colour buffer's description, locked or not.
    virtual PixelBufferDesc* GetColorBufferDesc() = 0;
    // 5
    virtual PixelBufferDesc* LockColorBuffer() = 0;
    // 6
    virtual void UnlockColorBuffer() {}
    // 7
    virtual PixelBufferDesc* LockSecondaryBuffer() = 0;
    // 8
    virtual void UnlockSecondaryBuffer() {}
    // 9
    virtual PixelBufferDesc* LockDepthBuffer() { return nullptr; }
    // 10
    virtual void UnlockDepthBuffer() {}
    // 11: the next Present saves the frame to path.
    virtual void RequestScreenshot(const char*) {}
    // 12: the GDI context the software copies draw through; null when there is none.
    virtual void GetDeviceContext(platform::DrawContext** out) {
        if (out)
            *out = nullptr;
    }
    // 13
    virtual void ReleaseDeviceContext(platform::DrawContext*) {}
    // 14
    virtual void Reserved14(std::uint32_t) {}
    // 15
    virtual void Reserved15(std::uint32_t) {}
    // 16: working depth into the saved depth surface.
    virtual bool RestoreSavedDepth() { return false; }
    // 17: saved depth back over the working one.
    virtual bool SaveDepth() { return false; }
    // 18: the frame's colour into the saved colour surface.
    virtual bool RestoreSavedColor() { return false; }
    // 19: saved colour back over the frame's.
    virtual bool SaveColor() { return false; }
    // 20: sizes of the cube render targets to keep.
    virtual void SetTextureFormats(const std::vector<std::uint32_t>&) {}
    // 21: state of a cube render target: 2 none, 0 rendered, 1 not yet rendered.
    virtual std::uint32_t QueryTextureFormat(std::uint32_t) { return 2; }
    // 22: the active fog block (not owned; null for none).
    virtual void SetFogSettings(FogSettings*) {}
    // 23: fills software buffer 1 with the farthest depth.
    virtual void ClearSoftwareDepth() {}
    // 24: software buffer 1, the depth buffer of software particles.
    virtual std::uint16_t* GetSoftwareBuffer1() { return nullptr; }
    // 25
    virtual std::uint16_t* GetSoftwareBuffer2() { return nullptr; }
    // 26
    virtual platform::gfx::SystemSurface* GetSurface1() { return nullptr; }
    // 27
    virtual void ClearBuffer1(std::uint32_t /*clearSurface*/, std::uint32_t /*clearDepth*/, std::uint32_t /*value*/) {}
    // 28
    virtual platform::gfx::SystemSurface* GetSurface2() { return nullptr; }
    // 29
    virtual void ClearBuffer2() {}
    // 30
    virtual bool CreateSoftwareSurfaces(std::uint32_t /*withSecond*/) { return false; }
    // 31
    virtual bool Reserved31() { return false; }
    // 32
    virtual bool CopySurface1ToTarget() { return false; }
    // 33
    virtual bool CopyFrame1ToFrame2() { return false; }
    // 34
    virtual bool CopySurface2ToTarget() { return false; }
    // 35
    virtual bool BlitContextToSurface2() { return false; }
    // 36
    virtual bool CopyFrame2ToFrame1Shifted(std::int32_t /*dx*/, std::int32_t /*dy*/, std::uint32_t /*margin*/) {
        return false;
    }
    // 37
    virtual bool BlitContextToSurface2Shifted(std::int32_t /*dx*/, std::int32_t /*dy*/, std::uint32_t /*margin*/) {
        return false;
    }
    // 38
    virtual PixelBufferDesc* LockSurface() { return nullptr; }
    // 39
    virtual void UnlockSurface() {}
    // 40: the bounds of software surface 1.
    virtual SurfaceRect* GetPixelFormatDesc() { return nullptr; }
    // 41
    virtual bool GetSoftwareMode() { return false; }
    // 42
    virtual void SetSoftwareMode(bool) {}
    // 43: no texture and cube index -1 return to the frame buffer.
    virtual bool SetRenderTarget(CTexture* /*texture*/, std::int32_t /*cubeIndex*/, std::uint32_t /*face*/,
                                 bool /*withDepth*/) {
        return false;
    }
    // 44: false while the device cannot draw.
    virtual bool BeginFrame() { return true; }
    // 45: viewBox is left, top, minimum depth, right, bottom, maximum depth.
    virtual void SetCamera(CViewParameters*, const float* /*viewBox*/) {}
    // 46: pre-transformed triangles with up to two textures.
    virtual void DrawImage2D(const void* vertices, std::uint32_t vertexCount, const std::uint16_t* indices,
                             std::uint32_t triangleCount, CTexture* texture, CTexture* lightMap,
                             std::uint32_t ignored) = 0;
    // 47
    virtual void DrawLines(void* /*vertices*/, std::uint32_t /*vertexCount*/, const std::uint16_t* /*indices*/,
                           std::uint32_t /*lineCount*/) {}
    // 48
    virtual bool HasHardwareTnL() { return false; }
    // 49
    virtual bool HasVertexShaders() { return false; }
    // 50: true when the mesh cannot be drawn from device buffers.
    virtual bool PrepareMeshBuffers(CRenderInstance*) { return true; }
    // 51: true when no shader can draw the mesh.
    virtual bool BindMeshShader(CRenderMesh*) { return true; }
    // 52
    virtual bool DrawMeshInstance(CRenderInstance*, std::uint32_t /*passes*/) { return false; }
    // 53: draws one section, or queues its faces in queue.
    virtual void DrawMeshInstances(CRenderSection*, DrawQueue* /*queue*/) {}
    // 54: one face of a section.
    virtual void DrawMeshRange(CRenderSection*, std::uint32_t /*face*/) {}
    // 55: queues one fogged 3D line.
    virtual void DrawScreenPrimitives(const TVector* /*from*/, const TVector* /*to*/, std::uint32_t /*colourFrom*/,
                                      std::uint32_t /*colourTo*/) {}
    // 56
    virtual void SetGamma(float) {}
    // 57
    virtual void Clear(bool /*depth*/, bool /*colour*/, std::uint32_t /*argb*/) {}
    // 58: false when nothing was presented.
    virtual bool Present() { return false; }
    // 59
    virtual void EndFrame() {}
    // 60
    virtual void EnableFog(bool) {}
    // 61
    virtual void SetFogColor(std::uint32_t) {}
    // 62
    virtual void Reserved62(std::uint32_t) {}
    // 63: texture filtering of stages 0 and 1.
    virtual void ResetTextureStages(bool /*smooth*/) {}
    // 64
    virtual void EnableCulling(bool) {}
    // 65
    virtual bool IsCullingEnabled() { return true; }
    // 66
    virtual void EnableDepthWrite(bool) {}
    // 67
    virtual void EnableDepthTest(bool, std::uint32_t /*ignored*/) {}
    // 68: device drawing of lines and 2D triangles.
    virtual void SetLineMode(bool) {}
    // 69
    virtual void SetMipFilter(bool) {}
    // 70
    virtual void SetFlag266(bool) {}
    // 71: whether cube maps are used.
    virtual void SetFlag267(bool) {}
    // 72
    virtual void EnableWireframe(bool) {}
    // 73
    virtual void EnableAlphaTest(bool, std::uint32_t /*reference*/) {}
    // 74
    virtual void Reserved74(std::uint32_t) {}
    // 75: when set, HasHardwareTnL answers false.
    virtual void DisableHardwareTnL(bool) {}
    // 76
    virtual void Reserved76(std::uint32_t, std::uint32_t) {}
    // 77
    virtual void Reserved77(std::uint32_t, std::uint32_t) {}
    // 78: the texture cache's current time unit; -1 without a cache.
    virtual std::int32_t GetTextureCacheTime() { return -1; }
    // 79: after the window is activated again: bring a lost device back.
    virtual void RestoreDevice() {}
    // 80
    virtual void FlushTextureCache() {}
    // 81: drops the texture cache's device copies.
    virtual void ReleaseDeviceTextures() {}
    // 82: true when the device runs windowed.
    virtual bool IsDeviceReady() { return true; }
    // 83
    virtual std::uint32_t GetField1() { return reserved; }
    // 84
    virtual void Reserved84(std::uint32_t, std::uint32_t) {}
    // 85
    virtual bool Reserved85(std::uint32_t, std::uint32_t) { return false; }
    // 86
    virtual bool MakeTextureResident(CTexture*) { return false; }
    // 87
    virtual void ReleaseTexture(CTexture*, bool /*keepCopy*/) {}
    // 88
    virtual bool LockTexture(CTexture*, PixelBufferDesc* /*out*/) { return false; }
    // 89
    virtual void UnlockTexture(CTexture*) {}
    // 90
    virtual void SaveTextureToFile(CTexture*, const char* /*path*/) {}
    // 91
    virtual void ReadTexture(CTexture* /*source*/, CTexture* /*target*/) {}
    // 92
    virtual void Reserved92(std::uint32_t) {}
    // 93
    virtual void ClearCustomTextures() {}
    // 94: formats in order of preference.
    virtual bool CreateTextureSet(CTexture*, std::vector<std::uint32_t> /*formats*/, std::uint32_t /*width*/,
                                  std::uint32_t /*height*/, std::uint32_t /*levels*/, bool /*renderTarget*/,
                                  bool /*mipmapped*/, bool /*option*/) {
        return false;
    }
    // 95
    virtual bool CreateTexture(CTexture*, std::uint32_t /*format*/, std::uint32_t /*width*/, std::uint32_t /*height*/,
                               std::uint32_t /*levels*/, bool /*renderTarget*/, bool /*mipmapped*/, bool /*option*/) {
        return false;
    }
    // 96: 2 for a texture the cache does not hold.
    virtual std::uint32_t GetTextureCacheState(CTexture*) { return 2; }

    // Answered by GetField1; nothing writes it after construction.
    std::uint32_t reserved = 0;
    // DrawImage2D also writes its triangles' depth into software buffer 1.
    bool softwareDepthFill = false;
    // The descriptor of the last successful LockColorBuffer; the particle splat draws into it.
    PixelBufferDesc* lockedColorBuffer = nullptr;
    // Triangles submitted by DrawImage2D; the world clears it with frameCounter2 every frame.
    std::uint32_t polygonsThisFrame = 0;
    std::uint32_t frameCounter2 = 0;
};

// What the application frame and the world need of a concrete rasterizer beyond its slots: a
// display-mode switch and the device objects around a level change. A rasterizer that the
// engine services create implements it next to CRasterizerInterface.
class CRasterizerDevice {
public:
    virtual ~CRasterizerDevice() = default;
    // (Re)builds the device for a display mode; false when no device could be made (the
    // rasterizer then stays a null device).
    virtual bool Init(platform::Window* window, const DisplaySettings* display, bool withSaveSurfaces) = 0;
    // Releases everything that lives on the device; the device itself stays.
    virtual void Release() = 0;
    virtual bool CreateDeviceObjects() = 0;
    // Quotas of the texture cache per size class (class i: 2^i texels a side).
    virtual void SetTextureCacheSize(std::uint32_t total, std::uint32_t maximum, const std::uint32_t quotas[12]) = 0;
};

// The device side of a rasterizer; null when it has none.
CRasterizerDevice* GetRasterizerDevice(CRasterizerInterface* rasterizer);

// A rasterizer without a device: the colour buffer lives in memory (5-6-5, or X8R8G8B8 for a
// 32-bit display mode), 2D drawing into it works, and presenting shows nothing.
class CMemoryRasterizer : public CRasterizerInterface, public CRasterizerDevice {
public:
    bool Init(platform::Window* window, const DisplaySettings* display, bool withSaveSurfaces) override;
    void Release() override {}
    bool CreateDeviceObjects() override { return true; }
    void SetTextureCacheSize(std::uint32_t total, std::uint32_t maximum, const std::uint32_t quotas[12]) override;

    PixelBufferDesc* GetColorBufferDesc() override { return &m_desc; }
    PixelBufferDesc* LockColorBuffer() override;
    void UnlockColorBuffer() override { m_desc.bits = nullptr; }
    PixelBufferDesc* LockSecondaryBuffer() override { return nullptr; }
    void SetTextureFormats(const std::vector<std::uint32_t>& cubeSizes) override { this->cubeSizes = cubeSizes; }
    void SetFogSettings(FogSettings* fog) override { this->fog = fog; }
    void DrawImage2D(const void*, std::uint32_t, const std::uint16_t*, std::uint32_t triangleCount, CTexture*,
                     CTexture*, std::uint32_t) override {
        polygonsThisFrame += triangleCount;
    }
    void SetGamma(float gamma) override { this->gamma = gamma; }
    void Clear(bool depth, bool colour, std::uint32_t argb) override;
    bool Present() override {
        ++presentCount;
        return true;
    }
    bool IsDeviceReady() override { return !m_pixels.empty(); }

    // Read back for tests: the colour buffer's bytes.
    const std::vector<std::uint8_t>& Pixels() const { return m_pixels; }

    float gamma = 1.0f;
    std::uint32_t presentCount = 0;
    std::uint32_t cacheTotal = 0, cacheMaximum = 0;
    std::uint32_t cacheQuotas[12] = {};
    std::vector<std::uint32_t> cubeSizes;
    FogSettings* fog = nullptr;

private:
    std::vector<std::uint8_t> m_pixels;
    PixelBufferDesc m_desc;
    platform::PixelFormat m_format = platform::PixelFormat::Unknown;
};
