#pragma once
// The rendering device as the engine core sees it: frames, clears, the lockable colour
// buffer, gamma, device loss and the texture cache's quotas. The Direct3D-style rasterizer
// of engine/render implements it; CMemoryRasterizer is the device-less one.

#include "platform/system/pixel_format.h"

#include <cstdint>
#include <vector>

namespace platform {
class Window;
}
struct DisplaySettings;

// A locked pixel buffer. bits is non-null only while the buffer is locked.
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

class CRasterizerInterface {
public:
    virtual ~CRasterizerInterface() = default;

    // (Re)initialises the device for a display mode.
    virtual bool Init(platform::Window* window, const DisplaySettings* display, std::uint32_t flags) = 0;
    virtual bool IsDeviceReady() = 0;
    virtual void BeginFrame() = 0;
    virtual void EndFrame() = 0;
    virtual void Clear(bool depth, bool colour, std::uint32_t argb) = 0;
    virtual void Present() = 0;

    // The colour buffer's description; its pixel pointer is set only while locked.
    virtual PixelBufferDesc* GetColorBufferDesc() = 0;
    virtual PixelBufferDesc* LockColorBuffer() = 0;
    virtual void UnlockColorBuffer() = 0;

    virtual void SetGamma(float gamma) = 0;
    // After the window is activated again: bring a lost device back.
    virtual void RestoreDevice() = 0;
    virtual void FlushTextureCache() = 0;
    virtual void ReleaseDeviceObjects() = 0;
    virtual bool CreateDeviceObjects() = 0;
    // Sizes of the cube render targets to keep.
    virtual void SetTextureFormats(const std::vector<std::uint32_t>& cubeSizes) = 0;
    // Quotas of the texture cache per size class (class i: 2^i texels a side).
    virtual void SetTextureCacheSize(std::uint32_t total, std::uint32_t maximum, const std::uint32_t quotas[12]) = 0;

    void ResetFrameCounters() { frameCounters[0] = frameCounters[1] = 0; }
    // [0] polygons drawn this frame, [1] draw calls.
    std::uint32_t frameCounters[2] = {};
};

// A rasterizer without a device: the colour buffer lives in memory (5-6-5, or X8R8G8B8 for a
// 32-bit display mode), 2D drawing into it works, and presenting shows nothing.
class CMemoryRasterizer : public CRasterizerInterface {
public:
    bool Init(platform::Window* window, const DisplaySettings* display, std::uint32_t flags) override;
    bool IsDeviceReady() override { return !m_pixels.empty(); }
    void BeginFrame() override {}
    void EndFrame() override {}
    void Clear(bool depth, bool colour, std::uint32_t argb) override;
    void Present() override { ++presentCount; }
    PixelBufferDesc* GetColorBufferDesc() override { return &m_desc; }
    PixelBufferDesc* LockColorBuffer() override;
    void UnlockColorBuffer() override { m_desc.bits = nullptr; }
    void SetGamma(float gamma) override { this->gamma = gamma; }
    void RestoreDevice() override {}
    void FlushTextureCache() override {}
    void ReleaseDeviceObjects() override {}
    bool CreateDeviceObjects() override { return true; }
    void SetTextureFormats(const std::vector<std::uint32_t>& cubeSizes) override { this->cubeSizes = cubeSizes; }
    void SetTextureCacheSize(std::uint32_t total, std::uint32_t maximum, const std::uint32_t quotas[12]) override;

    // Read back for tests: the colour buffer's bytes.
    const std::vector<std::uint8_t>& Pixels() const { return m_pixels; }

    float gamma = 1.0f;
    std::uint32_t presentCount = 0;
    std::uint32_t cacheTotal = 0, cacheMaximum = 0;
    std::uint32_t cacheQuotas[12] = {};
    std::vector<std::uint32_t> cubeSizes;

private:
    std::vector<std::uint8_t> m_pixels;
    PixelBufferDesc m_desc;
    platform::PixelFormat m_format = platform::PixelFormat::Unknown;
};
